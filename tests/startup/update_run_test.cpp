// The whole update against the stand-in's update site, into a temporary
// program folder, with the restart script starting a small stand-in program.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include "common/charsets.h"
#include "common/codec.h"
#include "platform/restart_script.h"
#include "standin_service.h"
#include "startup/updater.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace updater;

namespace {

// The new program: notes when it started and, a moment later, in which folder.
const char* kNewProgram =
    "#!/bin/sh\n"
    "date +%s%N > started\n"
    "sleep 0.5\n"
    "pwd >> started\n";

// Maps each path under folder, relative to it, to the file's bytes, or to "<dir>" for any entry
// that is not a regular file. Two snapshots are equal only when nothing was added, removed or
// changed, and the ordered map makes the comparison independent of the order in which the
// directory is walked.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        files[e.path().lexically_relative(folder).string()] = e.is_regular_file() ? read_file(e.path()) : "<dir>";
    return files;
}

// The new program's note is whole: its start time and its folder, each ended.
bool both_lines_written(const fs::path& file) {
    // The new program writes the start time first and the folder after a pause. Two '\n' therefore
    // means both writes are done; a read between them sees only one.
    const std::string text = read_file(file);
    return std::count(text.begin(), text.end(), '\n') >= 2;
}

// Parses the first line, the nanosecond count that date +%s%N wrote. For example, a file holding
// "123456789\n/some/dir\n" gives 123456789.
long long number_in(const fs::path& file) { return std::stoll(read_file(file).substr(0, read_file(file).find('\n'))); }

// Each test gets a fresh TempDir. It holds a program folder with old files and user data, a work
// folder, and a tmp folder that TMPDIR points to, so the update's temporary folders land inside
// it. TearDown reaps a forked old program and puts TMPDIR back as it was.
class UpdateRunTest : public ::testing::Test {
protected:
    // Every site started here publishes version 4, whatever the options said. A job asking for "4"
    // finds its package, and one asking for "5" finds none.
    void start_site(standin::StandinOptions options) {
        options.log_requests = false;
        options.published_version = 4;
        service = std::make_unique<standin::StandinService>(options);
        ASSERT_GT(service->start(), 0);
    }
    // Only the package's file list is set; every other option keeps its default.
    static standin::StandinOptions with_files(std::vector<standin::StandinOptions::PackageFile> files) {
        standin::StandinOptions o;
        o.package_files = std::move(files);
        return o;
    }
    // Four entries. Only "app" has the third field set, and only app comes out of unpacking
    // executable. The library and readme are new versions of program files. The settings.json must
    // never replace the user's own.
    static standin::StandinOptions good_package() {
        return with_files({{"app", kNewProgram, true},
                           {"lib/libcore.so", "new core", false},
                           {"docs/readme.txt", "new readme", false},
                           {"settings.json", "{\"api\": \"from the package\"}", false}});
    }

    // TMPDIR must be set before any update runs. Then the update's leftover temporary folder is
    // the only entry of dir/tmp, which is where the first test looks for "extracted".
    void SetUp() override {
        // The update's own temporary folder is left behind: keep it in ours.
        fs::create_directories(dir / "tmp");
        // An empty string records that TMPDIR was not set, so TearDown unsets it instead of
        // setting it empty.
        old_tmpdir = getenv("TMPDIR") ? getenv("TMPDIR") : "";
        setenv("TMPDIR", (dir / "tmp").c_str(), 1);
        // The old install: an app and core library for the update to replace. It also holds
        // settings.json, cache.db and download/1/2.txt, which every test expects to keep their
        // contents.
        fs::create_directories(program / "lib");
        fs::create_directories(work);
        write_file(program / "app", "#!/bin/sh\nexit 0\n");
        write_file(program / "lib/libcore.so", "old core");
        write_file(program / "settings.json", "{\"api\": \"mine\"}");
        write_file(program / "cache.db", "my database");
        write_file(program / "download/1/2.txt", "my goods");
    }

    // version "4" matches what start_site publishes. pid is 0 unless start_old_program ran, and
    // tests that need no waiting set their own pid.
    UpdateJob job() const {
        UpdateJob j;
        j.update_url = service->update_page_url();
        j.title = "mart-edition";
        j.version = "4";
        j.exe_root = program;
        j.program_name = "app";
        j.workdir = work;
        j.pid = old_pid;
        return j;
    }

    // A stand-in for the running program: it ends a moment later and notes when.
    void start_old_program() {
        // The child sleeps 2 s and then writes its end time in nanoseconds to old_ended. Comparing
        // that with the new program's start time shows the order of the two.
        const std::string ended = (dir / "old_ended").string();
        old_pid = fork();
        if (old_pid == 0) {
            execl("/bin/sh", "sh", "-c", ("sleep 2; date +%s%N > '" + ended + "'").c_str(), static_cast<char*>(nullptr));
            // Reached only if execl fails. _exit keeps the child from running the parent's test
            // code or exit handlers.
            _exit(127);
        }
    }
    void TearDown() override {
        // Reaps the forked child, which has already ended or ends within its 2 s sleep.
        if (old_pid > 0) waitpid(old_pid, nullptr, 0);
        if (old_tmpdir.empty()) unsetenv("TMPDIR");
        else setenv("TMPDIR", old_tmpdir.c_str(), 1);
    }

    // Declared before program and work, because their initializers are built from dir.
    TempDir dir;
    fs::path program = dir / "program";
    fs::path work = dir / "work";
    std::unique_ptr<standin::StandinService> service;
    // Zero means no old program was forked; TearDown waits only for positive pids.
    pid_t old_pid = 0;
    std::string old_tmpdir;
};

TEST_F(UpdateRunTest, WholeUpdateRestartsIntoTheNewProgramAfterTheOldOneEnded) {
    start_site(good_package());
    start_old_program();
    std::vector<int> bars;
    Progress progress;
    progress.bar = [&](int v) { bars.push_back(v); };
    // run_update returns Restarting while the old program is still in its 2 s sleep. Its files are
    // therefore checked before the restart script has copied anything.
    const UpdateOutcome out = run_update(job(), progress);
    ASSERT_EQ(out.kind, UpdateOutcome::Restarting) << out.error;
    EXPECT_EQ(bars.back(), 100);
    EXPECT_TRUE(std::is_sorted(bars.begin(), bars.end()));

    // Before the old program ended: the files it holds wait for the script.
    EXPECT_EQ(read_file(program / "docs/readme.txt"), "new readme");
    // app and lib/libcore.so are still old, left for the script, as UpdateCopy shows for .so files
    // and the running program's name. docs/readme.txt was copied directly.
    EXPECT_EQ(read_file(program / "app"), "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(read_file(program / "lib/libcore.so"), "old core");
    EXPECT_TRUE(fs::exists(program / "restart.sh"));
    // Unpacked with the package's execute bits, nothing more.
    const fs::path extracted = fs::directory_iterator(dir / "tmp")->path() / "extracted";
    // app gets execute for owner, group and others, the library gets none, and no group or others
    // write bit is set on app.
    const auto exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    EXPECT_EQ(fs::status(extracted / "app").permissions() & exec, exec);
    EXPECT_EQ(fs::status(extracted / "lib/libcore.so").permissions() & exec, fs::perms::none);
    EXPECT_EQ(fs::status(extracted / "app").permissions() & (fs::perms::group_write | fs::perms::others_write), fs::perms::none);

    // Waits up to 15 s for two things: the new program's note in work, and the script having
    // deleted itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(work / "started") && !fs::exists(program / "restart.sh"); }, 15000));
    // The new program writes its two lines one after the other: wait for both.
    ASSERT_TRUE(QTest::qWaitFor([&] { return both_lines_written(work / "started"); }, 5000));
    // After the script, app and the core library are the package's. settings.json, cache.db and
    // download/1/2.txt keep the user's contents, even though the package carried its own
    // settings.json.
    EXPECT_EQ(read_file(program / "app"), kNewProgram);
    EXPECT_EQ(read_file(program / "lib/libcore.so"), "new core");
    EXPECT_EQ(read_file(program / "settings.json"), "{\"api\": \"mine\"}");
    EXPECT_EQ(read_file(program / "cache.db"), "my database");
    EXPECT_EQ(read_file(program / "download/1/2.txt"), "my goods");
    ASSERT_TRUE(fs::exists(dir / "old_ended"));
    // The old program's end time is not later than the new program's start, so the script started
    // the new program only after the old process had exited.
    EXPECT_LE(number_in(dir / "old_ended"), number_in(work / "started"));
    // The note's second line is pwd's output, so the new program ran in the job's workdir.
    EXPECT_NE(read_file(work / "started").find(work.string()), std::string::npos);
}

TEST_F(UpdateRunTest, SignedPackageInstallsOnlyWithAMatchingSignature) {
    standin::StandinOptions o = good_package();
    // The site signs its package with this 32-byte key and publishes the matching public key in
    // program_settings, which is where the job takes it from.
    o.package_signing_key = codec::base64_encode(std::string(32, '\x07'));
    start_site(o);
    UpdateJob j = job();
    j.public_key = service->program_settings()["update_public_key"].get<std::string>();
    j.version = "4";
    // No process has this id, so the script does not wait.
    j.pid = 999999999;   // no such process: the script goes on at once

    // Same job, but with the public key of a second site that uses a different signing key. That
    // site is never started; only its settings are read.
    UpdateJob wrong = j;
    standin::StandinOptions other;
    other.package_signing_key = codec::base64_encode(std::string(32, '\x08'));
    standin::StandinService other_site(other);
    wrong.public_key = other_site.program_settings()["update_public_key"].get<std::string>();
    const auto before = snapshot(program);
    // Refused with an error that mentions the signature ("签名"), and the program folder's snapshot
    // is unchanged. Verification therefore comes before any file is copied.
    const UpdateOutcome refused = run_update(wrong, {});
    EXPECT_EQ(refused.kind, UpdateOutcome::Failed);
    EXPECT_NE(refused.error.find("签名"), std::string::npos) << refused.error;
    EXPECT_EQ(snapshot(program), before);

    // The matching key installs it.
    const UpdateOutcome ok = run_update(j, {});
    ASSERT_EQ(ok.kind, UpdateOutcome::Restarting) << ok.error;
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(work / "started"); }, 15000));
    EXPECT_EQ(read_file(program / "lib/libcore.so"), "new core");
}

// Failures before the script leave the program folder as it was, and no
// restart script is started.
TEST_F(UpdateRunTest, FailuresLeaveTheProgramFolderAsItWas) {
    // Version "5" is not published, so the download fails. The other two packages hold an entry
    // leading out of the output folder and are refused at unpacking.
    struct Case {
        const char* what;
        standin::StandinOptions options;
        std::string version;
        UpdateOutcome::Kind kind;
    } cases[] = {
        {"package missing", good_package(), "5", UpdateOutcome::DownloadFailed},
        {"entry climbs out", with_files({{"docs/readme.txt", "x"}, {"../../evil.txt", "x"}}), "4", UpdateOutcome::Failed},
        {"absolute entry", with_files({{"docs/readme.txt", "x"}, {"/tmp/evil-update.txt", "x"}}), "4", UpdateOutcome::Failed},
    };
    // start_site replaces the previous service; the stop at the end of each pass frees that site
    // before the next one starts.
    for (auto& c : cases) {
        start_site(c.options);
        const auto before = snapshot(program);
        UpdateJob j = job();
        j.version = c.version;
        const UpdateOutcome out = run_update(j, {});
        EXPECT_EQ(out.kind, c.kind) << c.what << ": " << out.error;
        // Besides the unchanged folder, neither path outside the program folder was written.
        EXPECT_EQ(snapshot(program), before) << c.what;
        EXPECT_FALSE(fs::exists(dir / "evil.txt"));
        EXPECT_FALSE(fs::exists("/tmp/evil-update.txt"));
        service->stop();
    }

    // A copy that fails half way keeps the old program: no script is written.
    start_site(good_package());
    // docs becomes a file where the package has a folder, so copying docs/readme.txt fails part
    // way.
    fs::remove_all(program / "docs");
    write_file(program / "docs", "a file where the package has a folder");
    const UpdateOutcome out = run_update(job(), {});
    EXPECT_EQ(out.kind, UpdateOutcome::Failed);
    EXPECT_FALSE(fs::exists(program / "restart.sh"));
    EXPECT_EQ(read_file(program / "app"), "#!/bin/sh\nexit 0\n");
}

// Inside a VBScript string each '"' is doubled. The source path with quotes, C:/Temp/up
// "1"/extracted, appears in the Run line as ""C:/Temp/up ""1""/extracted"".
TEST(RestartScript, WindowsFormHasItsSixLinesInGbkWithCrLf) {
    platform::RestartPlan plan;
    plan.source = "C:/Temp/up \"1\"/extracted";
    plan.target = "D:/软件/mart";
    plan.program = "D:/软件/mart/mart-edition4.exe";
    const std::string text = platform::vbs_restart_text(plan, "D:/软件/mart/restart.vbs");
    EXPECT_EQ(text,
              "Set ws = CreateObject(\"WScript.Shell\")\r\n"
              "Set fso = CreateObject(\"Scripting.FileSystemObject\")\r\n"
              "WScript.Sleep 4000\r\n"
              "ws.Run \"robocopy \"\"C:/Temp/up \"\"1\"\"/extracted\"\" \"\"D:/软件/mart\"\" /E /IS /IT /NFL /NDL /NJH\", 0, True\r\n"
              "ws.Run \"\"\"D:/软件/mart/mart-edition4.exe\"\"\", 1, False\r\n"
              "fso.DeleteFile \"D:/软件/mart/restart.vbs\", True\r\n");
    // The script is stored as GBK bytes. A strict GBK decode gives back the text exactly, and the
    // GBK form of 软件 occurs in the bytes.
    const auto bytes = platform::vbs_restart_bytes(plan, "D:/软件/mart/restart.vbs");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(charsets::decode_gbk(*bytes, charsets::OnError::Strict), text);
    EXPECT_NE(bytes->find(*charsets::encode_gbk("软件")), std::string::npos);
}

// Every path is one single-quoted shell word, and an embedded "'" is written as '\''. $( ) and
// backticks stay literal because single quotes stop all expansion.
TEST(RestartScript, LinuxFormQuotesPathsAsSingleShellWords) {
    TempDir dir;
    platform::RestartPlan plan;
    plan.source = dir / "a'b" / "extracted";
    // The script lists each source file as a "put" line and each empty folder as a "folder" line,
    // with the source part mapped onto target.
    write_file(plan.source / "x $(y).txt", "x");
    fs::create_directories(plan.source / "empty `z`");
    plan.target = "/opt/prog $(x)";
    plan.program = "/opt/prog $(x)/app";
    plan.workdir = "/home/u";
    plan.pid = 4242;
    const auto text = platform::sh_restart_text(plan, "/opt/prog $(x)/restart.sh");
    ASSERT_TRUE(text) << text.error();
    // The quoted source prefix: the folder a'b becomes a'\''b. The word is closed after the file
    // name in the expected "put" line.
    const std::string src = "'" + (dir / "a'\\''b/extracted").string();
    EXPECT_NE(text->find("pid=4242\n"), std::string::npos);
    EXPECT_NE(text->find("put " + src + "/x $(y).txt' '/opt/prog $(x)/x $(y).txt'\n"), std::string::npos) << *text;
    EXPECT_NE(text->find("folder '/opt/prog $(x)/empty `z`'\n"), std::string::npos) << *text;
    EXPECT_NE(text->find("setsid '/opt/prog $(x)/app' "), std::string::npos) << *text;
    EXPECT_NE(text->find("script='/opt/prog $(x)/restart.sh'\n"), std::string::npos);
    EXPECT_NE(text->find("log='/opt/prog $(x)/update.log'\n"), std::string::npos);
}

// The Linux script run for real, against a process that has already ended.
class RestartScriptRun : public ::testing::Test {
protected:
    // Old program files in target and newer ones in source. Nothing is written for settings or
    // user data, so only file replacement is exercised.
    void SetUp() override {
        write_file(plan.source / "app", kNewProgram);
        write_file(plan.source / "lib/libcore.so", "new core");
        write_file(plan.source / "docs/readme.txt", "new readme");
        write_file(plan.target / "app", "#!/bin/sh\nexit 0\n");
        write_file(plan.target / "lib/libcore.so", "old core");
        fs::create_directories(plan.workdir);
        // No such process, so the script goes straight to copying.
        plan.pid = 999999999;   // no such process
    }
    // Runs the script to its end (the program it starts runs on by itself).
    int run_script() const { return std::system(("LC_ALL=C sh '" + script.string() + "'").c_str()); }
    // Generates the script for plan, writes it where plan's program folder expects it, and runs
    // it. A zero exit is required.
    void write_and_run() {
        const auto text = platform::sh_restart_text(plan, script);
        ASSERT_TRUE(text) << text.error();
        write_file(script, *text);
        ASSERT_EQ(run_script(), 0);
    }
    // Returns 0 when stat fails, for example when the path is missing.
    static ino_t inode(const fs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
    }
    // Collects every path under target that contains ".update-new". After any run there must be
    // none.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(plan.target))
            if (e.path().string().find(".update-new") != std::string::npos) out.push_back(e.path().string());
        return out;
    }

    TempDir dir;
    // Fields in order: source, target, program, workdir and pid. pid starts at 0 and SetUp sets
    // it.
    platform::RestartPlan plan{dir / "extracted", dir / "program", dir / "program/app", dir / "work", 0};
    fs::path script = dir / "program/restart.sh";
};

// The stream is opened on the old app before the run. After the run, app has a new inode while the
// stream still reads the old bytes, so the file was replaced by rename and not rewritten in place.
TEST_F(RestartScriptRun, EachFileIsRenamedIntoPlaceNotRewritten) {
    // A reader of the old program file keeps reading the old file.
    std::ifstream old_program(plan.target / "app", std::ios::binary);
    const ino_t before = inode(plan.target / "app");
    write_and_run();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(plan.workdir / "started"); }, 10000));
    EXPECT_EQ(read_file(plan.target / "app"), kNewProgram);
    EXPECT_EQ(read_file(plan.target / "lib/libcore.so"), "new core");
    EXPECT_EQ(read_file(plan.target / "docs/readme.txt"), "new readme");
    EXPECT_NE(inode(plan.target / "app"), before);
    const std::string seen((std::istreambuf_iterator<char>(old_program)), std::istreambuf_iterator<char>());
    EXPECT_EQ(seen, "#!/bin/sh\nexit 0\n");
    // A run without errors removes the script and leaves no update.log.
    EXPECT_FALSE(fs::exists(script));
    EXPECT_FALSE(fs::exists(plan.target / "update.log"));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(RestartScriptRun, AFailedCopyLeavesALineNamingTheFileAndTheError) {
    // "docs" is a file where the package has a folder; one source file is gone.
    write_file(plan.target / "docs", "a file where the package has a folder");
    write_file(plan.source / "lib/gone.so", "x");
    // The text is generated while lib/gone.so exists, so the script lists it. Removing the file
    // before the run makes that copy fail with "No such file".
    auto text = platform::sh_restart_text(plan, script);
    ASSERT_TRUE(text);
    fs::remove(plan.source / "lib/gone.so");
    write_file(script, *text);
    // The script still exits 0 after failed copies. Each failure is a log line giving the target
    // path, ": ", and the error. run_script sets LC_ALL=C, so the messages match the English texts
    // checked.
    ASSERT_EQ(run_script(), 0);

    const std::string log = read_file(plan.target / "update.log");
    EXPECT_NE(log.find((plan.target / "docs/readme.txt").string() + ": "), std::string::npos) << log;
    EXPECT_NE(log.find("Not a directory"), std::string::npos) << log;
    EXPECT_NE(log.find((plan.target / "lib/gone.so").string() + ": "), std::string::npos) << log;
    EXPECT_NE(log.find("No such file"), std::string::npos) << log;
    // The other files are in place and the program starts, as before.
    EXPECT_EQ(read_file(plan.target / "lib/libcore.so"), "new core");
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(plan.workdir / "started"); }, 10000));
    EXPECT_FALSE(fs::exists(script));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(RestartScriptRun, WaitingInVainForTheOldProgramRemovesTheScriptAndChangesNothing) {
    // The test process itself stays alive the whole time the script waits.
    plan.pid = getpid();   // never ends while the script waits
    auto text = platform::sh_restart_text(plan, script);
    ASSERT_TRUE(text);
    // The same script with a wait of a few tenths of a second.
    const auto at = text->find("-ge 3000");
    ASSERT_NE(at, std::string::npos);
    text->replace(at, 8, "-ge 3");
    write_file(script, *text);
    // A nonzero exit. The script is gone, no file changed, the new program never started, and
    // update.log names the pid it waited for.
    EXPECT_NE(run_script(), 0);
    EXPECT_FALSE(fs::exists(script));
    EXPECT_EQ(read_file(plan.target / "app"), "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(read_file(plan.target / "lib/libcore.so"), "old core");
    EXPECT_FALSE(fs::exists(plan.workdir / "started"));
    EXPECT_NE(read_file(plan.target / "update.log").find(std::to_string(getpid())), std::string::npos);
}

}  // namespace

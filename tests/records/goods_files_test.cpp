/*
 * Checks the goods file writer and its neighbours: the exact bytes written, that a whole file is
 * kept in place while a torn one is replaced, that file system errors reach the caller, races
 * between two writers of one id, flushing of staged groups, the open file limit, folder flushes,
 * the sweep of leftover temporaries, safe folder names, category folder paths and the job body.
 * syncfs, sync, sync_file_range and fdatasync are defined here, so the program's calls reach these
 * first: each counts its calls, the last two can wait to act like a busy disk and then forward to
 * the C library found through dlsym(RTLD_NEXT), and fdatasync also records how many calls overlap.
 * The counters in flush_calls are shared by every test, so each test that reads them zeroes them
 * first and puts delay_ms back to 0.
 */
#include "records/goods_files.h"
#include "records/goods_job.h"

#include <algorithm>
#include <atomic>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <chrono>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/paths.h"
#include "platform/program_folder.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

// The flushes the program asks of the system, seen from this test program:
// its own definitions come before the C library's.
namespace flush_calls {
// running is the number of fdatasync calls in progress; most_at_once is the highest value running
// has reached.
std::atomic<int> syncfs_calls{0}, sync_calls{0}, fdatasync_calls{0}, running{0}, most_at_once{0};
std::atomic<int> writeback_calls{0};
// Milliseconds each forwarded flush waits first; 0 means no wait.
std::atomic<int> delay_ms{0};
}  // namespace flush_calls

// Flushes nothing: it only counts and reports success, so a test can demand that the whole file
// system is never flushed.
extern "C" int syncfs(int) {
    ++flush_calls::syncfs_calls;
    return 0;
}
extern "C" void sync() { ++flush_calls::sync_calls; }
// Starting writeback waits too when the disk is busy.
extern "C" int sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags) {
    using namespace flush_calls;
    // Looked up once, on the first call; RTLD_NEXT finds the next definition after this program's,
    // which is the C library's.
    static const auto real =
        reinterpret_cast<int (*)(int, off64_t, off64_t, unsigned int)>(dlsym(RTLD_NEXT, "sync_file_range"));
    ++writeback_calls;
    if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms.load()));
    return real(fd, offset, count, flags);
}
extern "C" int fdatasync(int fd) {
    using namespace flush_calls;
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
    ++fdatasync_calls;
    const int now = ++running;
    // Raises most_at_once to now unless a higher value is already stored: a failed
    // compare_exchange_weak reloads seen, and the loop ends once now is no longer above it; e.g.
    // seen 2 and now 3 stores 3.
    for (int seen = most_at_once; now > seen && !most_at_once.compare_exchange_weak(seen, now);) {}
    if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms.load()));
    const int r = real(fd);
    // Decremented only after the real flush, so the overlap counted includes the time spent in it.
    --running;
    return r;
}

namespace {

// A failed stat gives 0, so a missing file compares as inode 0.
ino_t file_inode(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Expected form: Python's json.dump(record, f, ensure_ascii=False, indent=4).
TEST(GoodsFile, ExactBytes) {
    TempDir dir;
    // Covers escapes, control characters, floats, large integers, empty containers and the three
    // literals.
    const ordered_json record = ordered_json::parse(R"({
        "goodsName": "连衣裙 \"新款\" \\ é",
        "ctrl": "a\nb\tc\r\b\f\u0001\u001f\u007f",
        "floats": [0.1, 3.0, 1e16, -2.5, 1e-05],
        "ints": [12345678901234, -1, 0],
        "empty": {"o": {}, "a": []},
        "flags": [true, false, null]
    })");
    // The result carries an error or a bool that is true when the file was written.
    const auto wrote = goods_files::write_goods_file(dir.path(), 123456789012, record);
    ASSERT_TRUE(wrote) << wrote.error();
    EXPECT_TRUE(*wrote);

    const std::string nl(json_text::platform_newline());
    std::string expected =
        "{\n"
        "    \"goodsName\": \"连衣裙 \\\"新款\\\" \\\\ é\",\n"
        "    \"ctrl\": \"a\\nb\\tc\\r\\b\\f\\u0001\\u001f\x7f\",\n"
        "    \"floats\": [\n"
        "        0.1,\n"
        "        3.0,\n"
        "        1e+16,\n"
        "        -2.5,\n"
        "        1e-05\n"
        "    ],\n"
        "    \"ints\": [\n"
        "        12345678901234,\n"
        "        -1,\n"
        "        0\n"
        "    ],\n"
        "    \"empty\": {\n"
        "        \"o\": {},\n"
        "        \"a\": []\n"
        "    },\n"
        "    \"flags\": [\n"
        "        true,\n"
        "        false,\n"
        "        null\n"
        "    ]\n"
        "}";
    // The position skips past the inserted text, so when the newline is CRLF its LF is not
    // replaced again.
    for (std::size_t at = 0; (at = expected.find('\n', at)) != std::string::npos; at += nl.size())
        expected.replace(at, 1, nl);
    EXPECT_EQ(read_file(dir / "123456789012.txt"), expected);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);   // no temp left
}

// Only a file that reads back whole counts as present; what a power loss
// leaves (nothing, a cut, zeros where the data never reached the disk) is
// replaced by the whole text, and nothing is left beside it.
TEST(GoodsFile, WholeFileIsLeftUntouchedTornFileIsReplaced) {
    // Each case is written over with this value, so "replaced" can be told from "kept" by the
    // bytes.
    const ordered_json value = ordered_json::object({{"a", 1}, {"名", "新"}});
    // 5000 characters make the cut cases stop inside a long string.
    const std::string whole = json_text::pretty(ordered_json::object({{"old", std::string(5000, 'x')}}));
    const struct {
        const char* name;
        std::string old;
        bool replaced;
    } cases[] = {
        {"whole object", whole, false},
        {"whole array", "[]", false},
        // What the record reader reads is whole, numbers beyond the double
        // range and beyond 64 bits included (the program writes them itself).
        {"number beyond the double range", "{\"price\": 1e400}", false},
        {"thirty-digit number", "{\"id\": 123456789012345678901234567890}", false},
        {"lone surrogate escape", "{\"t\": \"a\\ud800b\"}", false},
        {"byte-order mark", "\xEF\xBB\xBF" + whole, false},
        {"CRLF line ends", "{\r\n    \"a\": 1\r\n}", false},
        {"empty", "", true},
        {"cut short", whole.substr(0, whole.size() / 2), true},
        {"cut before the last brace", whole.substr(0, whole.size() - 1), true},
        {"zero-filled", std::string(4096, '\0'), true},
        {"whole text then zeros", whole + std::string(100, '\0'), true},
        {"not JSON", "anything at all", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / "7.txt", c.old);
        // Taken before the write, so a kept file can be told from one rewritten with the same
        // bytes.
        const auto inode = file_inode(dir / "7.txt");
        // The completeness check agrees with what the write then does.
        EXPECT_EQ(goods_files::is_complete_goods_file(dir / "7.txt"), !c.replaced);
        const auto wrote = goods_files::write_goods_file(dir.path(), 7, value);
        ASSERT_TRUE(wrote) << wrote.error();
        // true only when the old file was torn and has been replaced.
        EXPECT_EQ(*wrote, c.replaced);
        EXPECT_EQ(read_file(dir / "7.txt"), c.replaced ? json_text::pretty(value) : c.old);
        if (!c.replaced) {
            EXPECT_EQ(file_inode(dir / "7.txt"), inode);   // the very same file
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}

TEST(GoodsFile, FileSystemErrorsReachTheCaller) {
    TempDir dir;
    // The target folder does not exist.
    EXPECT_FALSE(goods_files::write_goods_file(dir / "missing", 1, ordered_json::object()));
    // A folder of the file's name is no goods file, nor is a link to nothing.
    fs::create_directories(dir / "8.txt");
    // The folder is reported as an error and left in place.
    EXPECT_FALSE(goods_files::write_goods_file(dir.path(), 8, ordered_json::object()));
    EXPECT_TRUE(fs::is_directory(dir / "8.txt"));
    fs::create_symlink(dir / "nowhere", dir / "9.txt");
    // A link whose target does not exist is not followed: the write fails and no target is
    // created.
    EXPECT_FALSE(goods_files::write_goods_file(dir.path(), 9, ordered_json::object()));
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST(GoodsFile, TwoWritersOfOneIdMakeOneWholeFile) {
    TempDir dir;
    const ordered_json a = {{"writer", std::string(20000, 'a')}};
    const ordered_json b = {{"writer", std::string(30000, 'b')}};
    // Forty ids give the race many chances to show.
    for (std::int64_t id = 1; id <= 40; ++id) {
        // Both writers are released together, so their writes overlap.
        std::latch start(2);
        std::atomic<int> wrote{0}, failed{0};
        const auto writer = [&](const ordered_json& value) {
            start.arrive_and_wait();
            const auto r = goods_files::write_goods_file(dir.path(), id, value);
            if (!r) ++failed;
            else if (*r) ++wrote;
        };
        std::thread t1(writer, std::cref(a)), t2(writer, std::cref(b));
        t1.join();
        t2.join();
        ASSERT_EQ(failed, 0);
        // Exactly one writer reports writing; the other finds the file whole and leaves it.
        ASSERT_EQ(wrote, 1) << "id " << id;
        const std::string text = read_file(dir / goods_files::goods_file_name(id));
        // The file is one writer's whole text, never a mix of both.
        ASSERT_TRUE(text == json_text::pretty(a) || text == json_text::pretty(b)) << "id " << id;
    }
    // One file per id and no temporaries beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 40);
}

// Two writers of one id that both find a torn file: one replaces it, the
// other finds the replacement whole.
TEST(GoodsFile, TwoWritersOfOneTornFileReplaceItOnce) {
    TempDir dir;
    const ordered_json a = {{"writer", std::string(20000, 'a')}};
    const ordered_json b = {{"writer", std::string(30000, 'b')}};
    for (std::int64_t id = 1; id <= 40; ++id) {
        // A cut JSON text, as a power loss could leave behind.
        write_file(dir / goods_files::goods_file_name(id), "{\n    \"writer\": \"aa");
        std::latch start(2);
        std::atomic<int> wrote{0}, failed{0};
        const auto writer = [&](const ordered_json& value) {
            start.arrive_and_wait();
            const auto r = goods_files::write_goods_file(dir.path(), id, value);
            if (!r) ++failed;
            else if (*r) ++wrote;
        };
        std::thread t1(writer, std::cref(a)), t2(writer, std::cref(b));
        t1.join();
        t2.join();
        ASSERT_EQ(failed, 0);
        // Exactly one writer replaces the torn file.
        ASSERT_EQ(wrote, 1) << "id " << id;
        const std::string text = read_file(dir / goods_files::goods_file_name(id));
        ASSERT_TRUE(text == json_text::pretty(a) || text == json_text::pretty(b)) << "id " << id;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 40);
}

// A group of staged files is flushed file by file, never by flushing the
// whole file system (which waits for every other program's writes), and the
// flushes of a group overlap.
TEST(StagedGoods, FlushTouchesOnlyTheProgramsOwnFilesSeveralAtOnce) {
    TempDir dir;
    constexpr int kFiles = 40;
    std::vector<goods_files::StagedGoods> staged;
    for (int id = 1; id <= kFiles; ++id) {
        // Staging writes the text without flushing it; the staged file is flushed as part of a
        // group.
        auto s = goods_files::stage_goods_text(dir.path(), id, "{}");
        ASSERT_TRUE(s) << s.error();
        staged.push_back(std::move(s.value()));
    }
    std::vector<StagedFile*> files;
    for (auto& s : staged) files.push_back(&s.file);
    flush_calls::syncfs_calls = flush_calls::sync_calls = flush_calls::fdatasync_calls = 0;
    flush_calls::most_at_once = 0;
    // Each forwarded flush now waits 20 ms.
    flush_calls::delay_ms = 20;   // a busy disk
    const auto t0 = std::chrono::steady_clock::now();
    const Status flushed = flush_staged(files);
    const auto took = std::chrono::steady_clock::now() - t0;
    flush_calls::delay_ms = 0;
    ASSERT_TRUE(flushed) << flushed.error();
    EXPECT_EQ(flush_calls::syncfs_calls, 0);
    EXPECT_EQ(flush_calls::sync_calls, 0);
    // One fdatasync for each staged file.
    EXPECT_EQ(flush_calls::fdatasync_calls, kFiles);
    EXPECT_GT(flush_calls::most_at_once, 1);
    // One flush after another would take 40 × 20 = 800 ms; under 400 ms means the flushes ran in
    // parallel.
    EXPECT_LT(took, std::chrono::milliseconds(20 * kFiles / 2)) << "the flushes did not overlap";
    for (auto& s : staged) {
        // Placing is done only after the group flush.
        const auto placed = goods_files::place_goods(s);
        ASSERT_TRUE(placed && *placed);
    }
    EXPECT_EQ(flush_calls::fdatasync_calls, kFiles);   // placing flushes nothing again
}

// Staging only writes: under a busy disk it waits for nothing, and the one
// wait is the group's flush.
TEST(StagedGoods, StagingWaitsForNoDisk) {
    TempDir dir;
    constexpr int kFiles = 20;
    flush_calls::writeback_calls = flush_calls::fdatasync_calls = 0;
    flush_calls::delay_ms = 20;   // a busy disk
    std::vector<goods_files::StagedGoods> staged;
    const auto t0 = std::chrono::steady_clock::now();
    for (int id = 1; id <= kFiles; ++id) {
        // A larger text than the flush test's, staged while the disk is slow.
        auto s = goods_files::stage_goods_text(dir.path(), id, std::string(5000, ' ') + "{}");
        ASSERT_TRUE(s) << s.error();
        staged.push_back(std::move(s.value()));
    }
    const auto took = std::chrono::steady_clock::now() - t0;
    flush_calls::delay_ms = 0;
    // Staging starts no writeback and no flush.
    EXPECT_EQ(flush_calls::writeback_calls, 0);
    EXPECT_EQ(flush_calls::fdatasync_calls, 0);
    // Twenty files in under 200 ms, less than the 400 ms that would pass if each waited 20 ms.
    EXPECT_LT(took, std::chrono::milliseconds(20 * kFiles / 2));
}

// How many staged files a writer may hold: the soft limit on open files is
// raised within the hard one as far as needed, and half of what can be had
// is the most. Each case runs in a child, as a lowered hard limit stays.
void exit_ok_if_held(rlim_t soft, rlim_t hard, std::size_t want_held, rlim_t want_soft) {
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    // With the hard limit left as it is, a finite hard limit below 8192 cannot reach the soft
    // limit of 2 × 4096 expected, so the child passes without checking.
    if (hard == 0 && lim.rlim_max != RLIM_INFINITY && lim.rlim_max < 8192) std::exit(0);   // nothing to raise into
    // A lowered hard limit cannot be raised again by this process, which is why each case runs in
    // a child.
    if (hard != 0) lim.rlim_max = std::min(lim.rlim_max, hard);
    // The soft limit can never exceed the hard limit.
    lim.rlim_cur = std::min(soft, lim.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &lim);
    // Asks to hold 4096 staged files.
    const std::size_t held = staged_files_to_hold(4096);
    ::getrlimit(RLIMIT_NOFILE, &lim);
    // The child passes only when both the count held and the soft limit left match.
    std::exit(held == want_held && lim.rlim_cur == want_soft ? 0 : 1);
}

TEST(StagedGoods, FilesHeldStayWithinTheOpenFileLimit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");   // the flush threads may be running
    // Soft 256 with the hard limit left as it is: all 4096 are held and the soft limit is raised
    // to 8192.
    EXPECT_EXIT(exit_ok_if_held(256, 0, 4096, 2 * 4096), testing::ExitedWithCode(0), "") << "raised as needed";
    // Hard 600: the soft limit goes up to 600 and half of that, 300, are held.
    EXPECT_EXIT(exit_ok_if_held(256, 600, 300, 600), testing::ExitedWithCode(0), "") << "up to the hard limit";
    // Soft and hard 64: nothing can be raised, so 32 are held.
    EXPECT_EXIT(exit_ok_if_held(64, 64, 32, 64), testing::ExitedWithCode(0), "") << "half of what there is";
}

// A goods written on its own (the link runs) has its folder flushed before
// the write returns, also when a whole file was there already.
TEST(GoodsFile, SingleWriteFlushesItsFolder) {
    TempDir dir;
    std::vector<fs::path> flushed;
    // The hook records each folder flush in order.
    atomic_file_testing::on_folder_flush([&](const fs::path& folder) { flushed.push_back(folder); });
    const auto first = goods_files::write_goods_file(dir.path(), 5, ordered_json::object());
    const auto again = goods_files::write_goods_file(dir.path(), 5, ordered_json::object());
    atomic_file_testing::on_folder_flush({});
    ASSERT_TRUE(first && *first);
    ASSERT_TRUE(again && !*again);
    // One folder flush per call, including the second call, which wrote nothing because the file
    // was already whole.
    EXPECT_EQ(flushed, (std::vector<fs::path>{dir.path(), dir.path()}));
}

// Where files are staged under a temporary name, a sweep removes the names a
// killed run left (its own pattern only) but never a temporary file this
// process is writing.
TEST(StagedGoods, SweepRemovesLeftoversButNotLiveTemporaries) {
    TempDir dir;
    // Makes staging leave a named temporary file in the folder, so the sweep has a live one to
    // skip.
    atomic_file_testing::stage_named_only(true);
    auto live = goods_files::stage_goods_text(dir.path(), 1, "{\"a\": 1}");
    atomic_file_testing::stage_named_only(false);
    ASSERT_TRUE(live) << live.error();
    std::vector<std::string> temps;
    for (const auto& e : fs::directory_iterator(dir.path())) temps.push_back(e.path().filename().string());
    ASSERT_EQ(temps.size(), 1u) << "no named temporary file";
    EXPECT_TRUE(is_own_temporary_name(temps[0])) << temps[0];
    // This name is of the program's own temporary pattern but belongs to no live staging, so the
    // sweep removes it.
    write_file(dir / "2.txt.tmp77-3", "left by a kill");
    // This name is not of the program's own pattern, so the sweep keeps it.
    write_file(dir / "2.txt.tmp77", "someone else's");
    // Only the kill leftover is removed; the live temporary stays.
    EXPECT_EQ(remove_own_temporaries(dir.path()), 1u);
    EXPECT_TRUE(fs::exists(dir / temps[0]));
    EXPECT_FALSE(fs::exists(dir / "2.txt.tmp77-3"));
    EXPECT_TRUE(fs::exists(dir / "2.txt.tmp77"));
    // Placing moves the staged text into 1.txt, and the temporary name disappears with it.
    const auto placed = goods_files::place_goods(live.value());
    ASSERT_TRUE(placed && *placed) << (placed ? "" : placed.error());
    EXPECT_EQ(read_file(dir / "1.txt"), "{\"a\": 1}");
    EXPECT_FALSE(fs::exists(dir / temps[0]));
}

TEST(SafeFolderName, OnePathPartOnEveryPlatform) {
    // An empty part means the name cannot be used as a folder at all.
    const struct {
        std::string name;
        std::optional<std::string> part;
    } cases[] = {
        {"女装", "女装"},
        {"a/b", "a_b"},
        {"a\\b", "a_b"},
        {"名:称", "名_称"},
        {"<>\"|?*", "______"},
        {"x\ty\x7f\u0085z", "x_y__z"},
        // Bytes that are not UTF-8 are left out, and never swallow the next character.
        {"a\xC2\xC2\x85x", "a_x"},
        {"a\xC2/b\xFF", "a_b"},
        {"\xD2\xCA", std::nullopt},
        {"尾点. .", "尾点"},
        {" 前空", " 前空"},
        {"COM0", "COM0"},
        {"CONSOLE", "CONSOLE"},
        {std::string(255, 'a'), std::string(255, 'a')},
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {". .", std::nullopt},
        {"CON", std::nullopt},
        {"nul", std::nullopt},
        {"Com1", std::nullopt},
        {"LPT9.log", std::nullopt},
        {"aux .txt", std::nullopt},
        {std::string(256, 'a'), std::nullopt},
    };
    // Separators, reserved characters and control characters become "_", trailing dots and spaces
    // are cut, a leading space is kept, and device names (with or without an extension, in any
    // case) give nothing while COM0 and CONSOLE pass; 255 bytes fit and 256 do not.
    for (const auto& c : cases) EXPECT_EQ(goods_files::safe_folder_name(c.name), c.part) << c.name;
}

// The program folder is a temporary directory, and the working directory, where the category tree
// is read, is switched to a second one.
class DownloadFolder : public ::testing::Test {
protected:
    // Points the program folder at the fixture's directory; TearDown clears the override.
    void SetUp() override { platform::set_program_folder_for_tests(program.path()); }
    void TearDown() override { platform::set_program_folder_for_tests({}); }

    void write_tree(const std::string& json) { write_file(work / "pdd_category.json", json); }

    // The folder below "download", as UTF-8 text.
    std::string below_download(const fs::path& folder) const {
        // The path of a folder relative to the download folder, as UTF-8 text.
        return path_text(folder.lexically_relative(program / "download"));
    }

    // Declared before in_work, which uses work's path; destruction runs in reverse, so the working
    // directory is restored before work is removed.
    TempDir program;
    TempDir work;
    ScopedWorkdir in_work{work.path()};
};

// Categories nested by id under "child", with names that are unsafe, reserved, empty or not
// strings; category 2 is ".." and has usable children.
const char* const kTree = R"({
    "1": {"name": "服装", "child": {
        "11": {"name": "女装", "child": {
            "111": {"name": "连衣裙"},
            "112": {"name": "a/b"},
            "113": {"name": ".."},
            "114": {"name": "CON"},
            "115": {"name": "名:称"},
            "116": {"name": ""},
            "117": {"name": 5}
        }},
        "12": {"name": "男装"}
    }},
    "2": {"name": "..", "child": {"21": {"name": "x", "child": {"211": {"name": "y"}}}}}
})";

TEST_F(DownloadFolder, CategoryFoldersAreOneSafePartEach) {
    write_tree(kTree);
    const struct {
        std::int64_t first, second, third;
        const char* folder;
    } cases[] = {
        {1, 11, 111, "服装/女装/连衣裙"},
        {1, 11, 112, "服装/女装/a_b"},
        {1, 11, 113, "默认"},
        {1, 11, 114, "默认"},
        {1, 11, 115, "服装/女装/名_称"},
        {1, 11, 116, "默认"},
        {1, 11, 117, "默认"},
        {1, 11, 999, "默认"},
        {1, 12, 121, "默认"},
        {2, 21, 211, "默认"},
    };
    // E.g. 999 is not under 11, 12 has no children, and 2's own name cannot be used, so each of
    // these gives the default folder even though the names below 2 are fine.
    for (const auto& c : cases) {
        const auto folder = goods_files::nav_path(c.first, c.second, c.third);
        ASSERT_TRUE(folder) << folder.error();
        EXPECT_EQ(below_download(*folder), c.folder) << c.third;
        // The folder exists once nav_path returns.
        EXPECT_TRUE(fs::is_directory(*folder));
    }
    // Nothing was made outside the download folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(program.path()), fs::directory_iterator()), 1);
    // download holds the first category folder and the default folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(program / "download"), fs::directory_iterator()), 2);
}

TEST_F(DownloadFolder, MissingIdsTreeOrModeGiveTheDefaultFolder) {
    write_tree(kTree);
    // Without a third id there is no category path.
    EXPECT_EQ(below_download(*goods_files::nav_path(1, 11, std::nullopt)), "默认");
    // The first argument of goods_folder decides: 1 uses the category path, 0 or none gives the
    // default folder.
    EXPECT_EQ(below_download(*goods_files::goods_folder(1, 1, 11, 111)), "服装/女装/连衣裙");
    EXPECT_EQ(below_download(*goods_files::goods_folder(0, 1, 11, 111)), "默认");
    EXPECT_EQ(below_download(*goods_files::goods_folder(std::nullopt, 1, 11, 111)), "默认");

    // A tree that does not parse gives the default folder rather than an error, and so does a
    // missing tree.
    write_tree("{not json");
    EXPECT_EQ(below_download(*goods_files::nav_path(1, 11, 111)), "默认");
    fs::remove(work / "pdd_category.json");
    EXPECT_EQ(below_download(*goods_files::nav_path(1, 11, 111)), "默认");
}

TEST_F(DownloadFolder, TreeIsReadAnewWhenItChanges) {
    write_tree(kTree);
    EXPECT_EQ(below_download(*goods_files::nav_path(1, 11, 111)), "服装/女装/连衣裙");
    // Rewriting the tree between calls is enough for the next call to see the new names.
    write_tree(R"({"1": {"name": "鞋", "child": {"11": {"name": "靴", "child": {"111": {"name": "短靴"}}}}}})");
    EXPECT_EQ(below_download(*goods_files::nav_path(1, 11, 111)), "鞋/靴/短靴");
}

// A category folder made for a goods reaches the disk in its parent with the
// first goods filed in it, and so do the folders made above it; once each.
TEST_F(DownloadFolder, AFolderMadeForAGoodsIsFlushedIntoItsParentOnce) {
    write_tree(kTree);
    std::vector<fs::path> flushed;
    atomic_file_testing::on_folder_flush([&](const fs::path& folder) { flushed.push_back(folder.lexically_normal()); });
    // Writes goods into category 111 or 112 and returns the folders flushed, sorted: "program" for
    // the program folder, "." for download itself, and paths below download otherwise.
    const auto flushes_of = [&](const std::pair<std::int64_t, std::int64_t>& goods) {
        flushed.clear();
        const auto folder = goods_files::nav_path(1, 11, goods.first);
        EXPECT_TRUE(folder) << folder.error();
        const auto wrote = goods_files::write_goods_text(*folder, goods.second, "{}");
        EXPECT_TRUE(wrote && *wrote);
        std::vector<std::string> out;
        for (const fs::path& f : flushed) out.push_back(f == program.path().lexically_normal() ? "program" : below_download(f));
        std::sort(out.begin(), out.end());
        return out;
    };
    const fs::path cloth = utf8_path("服装"), women = cloth / utf8_path("女装");
    // The first goods makes download and three category folders: each parent is flushed once for
    // the folder made in it, and the target folder for the goods file.
    EXPECT_EQ(flushes_of({111, 1}), (std::vector<std::string>{".", "program", path_text(cloth), path_text(women),
                                                              path_text(women / utf8_path("连衣裙"))}));
    // The same folder again: only the goods file's folder is flushed.
    EXPECT_EQ(flushes_of({111, 2}), (std::vector<std::string>{path_text(women / utf8_path("连衣裙"))}));
    // a_b is new inside an existing folder, so only that folder and a_b itself are flushed.
    EXPECT_EQ(flushes_of({112, 3}), (std::vector<std::string>{path_text(women), path_text(women / "a_b")}));
    atomic_file_testing::on_folder_flush({});
}

TEST_F(DownloadFolder, FoldersAreMadeAndTheirErrorsReachTheCaller) {
    // Makes the download folder when it is missing and returns its path.
    const auto download = goods_files::file_has();
    ASSERT_TRUE(download) << download.error();
    EXPECT_EQ(*download, program / "download");
    EXPECT_TRUE(fs::is_directory(*download));
    // Makes the default folder below download.
    ASSERT_TRUE(goods_files::default_path());
    EXPECT_TRUE(fs::is_directory(program / "download" / utf8_path("默认")));

    fs::remove_all(program / "download");
    // A regular file now sits where the download folder belongs.
    write_file(program / "download", "a file where the folder belongs");
    EXPECT_FALSE(goods_files::file_has());
    EXPECT_FALSE(goods_files::default_path());
    write_tree(kTree);
    // With the download folder blocked, a valid category path fails too, rather than falling back
    // to the default.
    EXPECT_FALSE(goods_files::nav_path(1, 11, 111));
}

}  // namespace

TEST(GoodsJob, CompactBodyWithEscapes) {
    const auto record = ordered_json::parse(R"({"title": "连衣裙 😀", "n": [1, 2.5]})");
    EXPECT_EQ(goods_job_body(123, record),
              R"({"rel_item_id": 123, "goods": {"title": "\u8fde\u8863\u88d9 \ud83d\ude00", "n": [1, 2.5]}})");
    // The id keeps the type it was given: a string stays quoted.
    EXPECT_EQ(goods_job_body("456", ordered_json::object()), R"({"rel_item_id": "456", "goods": {}})");
}

// The start-up window offscreen: initialisation steps, their failures, and the form.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include <sqlite3.h>

#include "common/json_text.h"
#include "common/workers.h"
#include "dialog_recorder.h"
#include "platform/file_lock.h"
#include "platform/program_folder.h"
#include "settings_fixture.h"
#include "startup/program_entry.h"
#include "startup/signin_screen.h"
#include "store/kv_cache.h"
#include "store/settings.h"
#include "store/sqlite_cache.h"
#include "store/store_check.h"
#include "temp_dir.h"
#include "test_server.h"

namespace fs = std::filesystem;

namespace {

// Working folder and program folder are kept apart (work and program) so each test can check what
// lands in which. The category handler reads category_status and category_body on every request so
// tests can change the answer; the nav handler counts its calls.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("CATALOGDESK_SETTINGS");
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        fs::create_directories(dir / "work");
        fs::create_directories(dir / "program");
        workdir = std::make_unique<ScopedWorkdir>(dir / "work");
        platform::set_program_folder_for_tests(dir / "program");
        recorder = &DialogRecorder::install();

        server.server().Get("/update/pdd_category.json", [this](const httplib::Request&, httplib::Response& res) {
            res.status = category_status;
            res.set_content(category_body, "application/json");
        });
        // nav_requests is atomic because the handler can run on another thread while the test
        // reads the count.
        server.server().Get("/api/api/navChild", [this](const httplib::Request&, httplib::Response& res) {
            ++nav_requests;
            res.set_content(R"({"code":"0","data":[{"id":1,"name":"女装"}]})", "application/json");
        });
        server.start();
    }
    void TearDown() override {
        platform::set_program_folder_for_tests({});
        workdir.reset();
    }

    void write_settings(const std::string& base) {
        write_file(dir / "work" / "settings.json", json_text::pretty(test_settings(base)));
    }

    // Builds the window and waits until the form or the error box.
    SigninScreen* start() {
        // Waits up to 15 s for either the form or the init failure; callers then judge success by
        // whether btn_login is null.
        auto* screen = new SigninScreen;
        screen->show();
        bool done = false;
        QObject::connect(screen, &SigninScreen::form_shown, [&] { done = true; });
        QObject::connect(screen, &SigninScreen::init_failed, [&] { done = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 15000));
        return screen;
    }

    TempDir dir;
    std::unique_ptr<ScopedWorkdir> workdir;
    DialogRecorder* recorder = nullptr;
    TestServer server;
    int category_status = 200;
    std::string category_body = R"({"1":{"name":"女装","child":{"11":{"name":"连衣裙","child":{}}}}})";
    std::atomic<int> nav_requests{0};
};

// The server's compact JSON is saved re-indented with four spaces: the category object as it came,
// and nav.json holding only the reply's data array. The tb, pdd and image folders are created in
// the program folder.
TEST_F(StartupTest, FetchesBothTreeFilesInTheirTextFormAndShowsTheForm) {
    write_settings(server.base());
    SigninScreen* screen = start();
    ASSERT_NE(screen->btn_login, nullptr);
    EXPECT_EQ(screen->windowTitle(), "mart-edition3");
    EXPECT_EQ(screen->btn_login->text(), " 登  录 ");
    EXPECT_EQ(screen->var_usr_name->text(), "");
    EXPECT_EQ(screen->var_usr_pwd->echoMode(), QLineEdit::Password);
    EXPECT_EQ(recorder->count(), 0u);

    EXPECT_EQ(read_file(dir / "work" / "pdd_category.json"),
              "{\n    \"1\": {\n        \"name\": \"女装\",\n        \"child\": {\n            \"11\": {\n"
              "                \"name\": \"连衣裙\",\n                \"child\": {}\n            }\n        }\n    }\n}");
    EXPECT_EQ(read_file(dir / "work" / "nav.json"),
              "[\n    {\n        \"id\": 1,\n        \"name\": \"女装\"\n    }\n]");
    for (const char* name : {"tb", "pdd", "image"}) EXPECT_TRUE(fs::is_directory(dir / "program" / name)) << name;
    screen->destroy();

    // nav.json is fetched only while it is missing.
    SigninScreen* again = start();
    // nav.json already exists on the second start, so the count stays at 1.
    EXPECT_EQ(nav_requests.load(), 1);
    again->destroy();
}

// A remembered name and protected password fill the form; rows in down_tmp move back into down and
// replace what was there, so down ends with ids 7 and 9, not 3.
TEST_F(StartupTest, RemembersTheAccountAndRestoresTheQueue) {
    write_settings(server.base());
    {
        auto cache = KvCache::open("my_cache");
        ASSERT_TRUE(cache.ok());
        ASSERT_TRUE(cache->set("username", "13800000000").ok());
        ASSERT_TRUE(cache->set_protected("password", "s3cret pw").ok());
        SQLiteCache db;
        for (const auto& table : SQLiteCache::table_specs()) db.create_table(table.name, table.create_sql);
        db._execute_query("INSERT INTO down_tmp (id, rel_item_id, title) VALUES (7, 111, 'a'), (9, 222, 'b')", {}, true);
        db._execute_query("INSERT INTO down (id, rel_item_id, title) VALUES (3, 333, 'only in down')", {}, true);
    }
    SigninScreen* screen = start();
    ASSERT_NE(screen->var_usr_name, nullptr);
    EXPECT_EQ(screen->var_usr_name->text(), "13800000000");
    EXPECT_EQ(screen->var_usr_pwd->text(), "s3cret pw");

    auto rows = SQLiteCache().get_table_content("down");
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ(db_int((*rows)[0][0]), 7);
    EXPECT_EQ(db_int((*rows)[0][1]), 111);
    EXPECT_EQ(db_int((*rows)[1][0]), 9);
    screen->destroy();
}

TEST_F(StartupTest, ServiceDownKeepsTheOldCategoryFileAndWritesNoNavFile) {
    // closed_port supplies a port with nothing listening; start-up still reaches the form, keeps
    // the old category file and writes no nav.json.
    write_settings("http://127.0.0.1:" + std::to_string(closed_port()) + "/");
    write_file(dir / "work" / "pdd_category.json", "old tree");
    SigninScreen* screen = start();
    EXPECT_NE(screen->btn_login, nullptr);
    EXPECT_EQ(read_file(dir / "work" / "pdd_category.json"), "old tree");
    EXPECT_FALSE(fs::exists(dir / "work" / "nav.json"));
    screen->destroy();
}

// Non-JSON text, a JSON array, or a valid object with status 500 each leave the old file in place;
// the failure is only printed to stdout, which is captured to check it.
TEST_F(StartupTest, OnlyAJsonObjectReplacesTheCategoryFile) {
    write_settings(server.base());
    struct Case { int status; const char* body; } cases[] = {
        {200, "<html>not json</html>"}, {200, "[1, 2]"}, {500, R"({"1":{"name":"x","child":{}}})"},
    };
    for (const auto& c : cases) {
        write_file(dir / "work" / "pdd_category.json", "old tree");
        category_status = c.status;
        category_body = c.body;
        testing::internal::CaptureStdout();
        SigninScreen* screen = start();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(read_file(dir / "work" / "pdd_category.json"), "old tree") << c.body;
        EXPECT_NE(out.find("下载pdd_category.json失败: "), std::string::npos) << out;
        screen->destroy();
    }
}

TEST_F(StartupTest, FailuresEndInTheInitBox) {
    // A file where a program folder must go.
    write_settings(server.base());
    // A plain file named tb where a program folder must go makes start-up fail before the form.
    write_file(dir / "program" / "tb", "not a folder");
    SigninScreen* screen = start();
    auto boxes = recorder->taken();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "error");
    EXPECT_EQ(boxes[0].title, "初始化失败");
    EXPECT_EQ(boxes[0].text.rfind("出错：", 0), 0u);
    EXPECT_NE(boxes[0].text.find(": 不是文件夹（"), std::string::npos) << boxes[0].text;   // in Chinese
    EXPECT_EQ(screen->btn_login, nullptr);
    screen->destroy();

    // No settings file: the box names it.
    fs::remove(dir / "program" / "tb");
    // tb is removed first so that the missing settings file is the only failure.
    fs::remove(dir / "work" / "settings.json");
    screen = start();
    boxes = recorder->taken();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("settings.json"), std::string::npos) << boxes[0].text;
    screen->destroy();
}

// Three kinds of damage: 8192 bytes of one repeated value, a real database cut to a third, and a
// folder at the database's path. Each must end in one init box naming cache.db, with no form and
// the path left as it was.
TEST_F(StartupTest, ADamagedDatabaseEndsInTheInitBoxAndIsLeftAsItIs) {
    write_settings(server.base());
    // A real database of several pages, all in the main file (no log), to be
    // cut short below.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir / "work" / "cache.db").c_str(), &db), SQLITE_OK);
        // journal_mode=DELETE keeps all data in the main file; 300 rows of 2000 characters span
        // many pages, so a cut at a third loses most of them.
        ASSERT_EQ(sqlite3_exec(db,
                               "PRAGMA journal_mode=DELETE; CREATE TABLE t(x TEXT);"
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                               "INSERT INTO t SELECT printf('%.2000c', 'd') FROM n;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    const std::string whole = read_file(dir / "work" / "cache.db");
    struct Case { const char* what; std::function<void()> damage; };
    const Case cases[] = {
        {"garbage", [&] { write_file(dir / "work" / "cache.db", std::string(8192, '\x5a')); }},
        {"cut short", [&] { write_file(dir / "work" / "cache.db", whole.substr(0, whole.size() / 3)); }},
        {"a folder", [&] { fs::create_directories(dir / "work" / "cache.db" / "x"); }},
    };
    for (const auto& c : cases) {
        // Clears whatever the previous case left, including the log and shared-memory files.
        fs::remove_all(dir / "work" / "cache.db");
        fs::remove(dir / "work" / "cache.db-wal");
        fs::remove(dir / "work" / "cache.db-shm");
        c.damage();
        // A folder cannot be read as a file, so only the file cases compare contents afterwards.
        const bool folder = fs::is_directory(dir / "work" / "cache.db");
        const std::string before = folder ? std::string() : read_file(dir / "work" / "cache.db");
        SigninScreen* screen = start();
        auto boxes = recorder->taken();
        ASSERT_EQ(boxes.size(), 1u) << c.what;
        EXPECT_EQ(boxes[0].title, "初始化失败") << c.what;
        EXPECT_NE(boxes[0].text.find("cache.db"), std::string::npos) << c.what << ": " << boxes[0].text;
        EXPECT_EQ(screen->btn_login, nullptr) << c.what;
        if (folder) EXPECT_TRUE(fs::is_directory(dir / "work" / "cache.db"));
        else EXPECT_EQ(read_file(dir / "work" / "cache.db"), before) << c.what;
        screen->destroy();
    }
}

TEST_F(StartupTest, ADamagedDatabaseAndItsLogAreLeftByteForByte) {
    write_settings(server.base());
    const fs::path file = dir / "work" / "cache.db";
    // Rows in the main file, more in its log, as a program that ended without
    // folding the log back leaves them.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        // This setting keeps the log unmerged when the connection closes, so the WAL file survives
        // with u's rows.
        sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        // A 4096-byte page size fixes where each page starts; the TRUNCATE checkpoint moves t into
        // the main file and empties the log, so only u is written to the log afterwards.
        ASSERT_EQ(sqlite3_exec(db,
                               "PRAGMA page_size=4096; PRAGMA journal_mode=WAL; CREATE TABLE t(x TEXT);"
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
                               "INSERT INTO t SELECT printf('%.1500c', 'd') FROM n;"
                               "PRAGMA wal_checkpoint(TRUNCATE); CREATE TABLE u(y TEXT);"
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
                               "INSERT INTO u SELECT printf('%.1500c', 'e') FROM n;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    // A leaf page of t, which the log does not hold, overwritten.
    std::string bytes = read_file(file);
    ASSERT_GT(bytes.size(), 4u * 4096);
    // Page 4 spans bytes 12288 to 16383 (offset 3 × 4096); the size check above keeps the
    // overwrite inside the file.
    bytes.replace(3 * 4096, 4096, std::string(4096, '\x5a'));
    write_file(file, bytes);
    const std::string log = read_file(dir / "work" / "cache.db-wal");
    ASSERT_FALSE(log.empty());

    SigninScreen* screen = start();
    auto boxes = recorder->taken();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "初始化失败");
    EXPECT_NE(boxes[0].text.find("cache.db 无法使用"), std::string::npos) << boxes[0].text;
    // Both files are unchanged, so no recovery or checkpoint touched them.
    EXPECT_EQ(read_file(file), bytes);
    EXPECT_EQ(read_file(dir / "work" / "cache.db-wal"), log);
    screen->destroy();
}

TEST_F(StartupTest, ASecondProgramOnTheFolderIsToldAndTouchesNothing) {
    write_settings(server.base());
    // The first program's lock, from another open of the lock file.
    const auto first = platform::FileLock::try_lock(dir / "work" / "cache.db.lock");
    ASSERT_EQ(first.state(), platform::FileLock::State::held) << first.error();

    SigninScreen* screen = start();
    auto boxes = recorder->taken();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "初始化失败");
    EXPECT_EQ(boxes[0].text, "出错：" + database_in_use_text("cache.db"));
    EXPECT_EQ(screen->btn_login, nullptr);
    std::vector<std::string> left;
    // Sorting makes the comparison independent of directory order; only the lock file and settings
    // may remain, nothing else is created and nav is never requested.
    for (const auto& entry : fs::directory_iterator(dir / "work")) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"cache.db.lock", "settings.json"}));
    EXPECT_TRUE(fs::is_empty(dir / "program"));
    EXPECT_EQ(nav_requests.load(), 0);
    screen->destroy();
}

TEST_F(StartupTest, AFolderLockLetGoWithinTheWaitLetsTheProgramStart) {
    write_settings(server.base());
    // A program that ends a second after this one starts.
    QProcess earlier;
    // flock -n takes the lock without waiting and holds it while the shell sleeps about one
    // second; "held" is printed only after the lock is taken, so start() begins while it is still
    // held.
    earlier.start("flock", {"-n", "-o", QString::fromStdString((dir / "work" / "cache.db.lock").string()), "sh",
                            "-c", "echo held; sleep 1"});
    ASSERT_TRUE(earlier.waitForStarted(5000));
    ASSERT_TRUE(earlier.waitForReadyRead(5000));
    ASSERT_EQ(earlier.readAllStandardOutput().trimmed(), "held");
    SigninScreen* screen = start();
    // No box and a built form mean start-up waited longer than the second the lock was held.
    EXPECT_EQ(recorder->count(), 0u);
    EXPECT_NE(screen->btn_login, nullptr);
    screen->destroy();
    // The child is waited for so it does not outlive the test.
    earlier.waitForFinished(5000);
}

// A store made by another SQLite program, in a folder this program has not used.
void make_foreign_store(const fs::path& file) {
    // A WAL-mode database with one table of its own, made without this program.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE outside(x TEXT); INSERT INTO outside VALUES ('x');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
}

TEST_F(StartupTest, AStoreInAnotherProgramsWriteIsInUseAndUntouched) {
    write_settings(server.base());
    const fs::path file = dir / "work" / "cache.db";
    make_foreign_store(file);
    const std::string before = read_file(file);
    QProcess writer;
    // The child holds a write on the file and prints "held" once it has it, so start() runs while
    // the write is in progress.
    writer.start(STORE_CHILD, {"hold-write", QString::fromStdString(file.string())});
    ASSERT_TRUE(writer.waitForStarted(5000));
    ASSERT_TRUE(writer.waitForReadyRead(10000));
    ASSERT_EQ(writer.readAllStandardOutput().trimmed(), "held");

    testing::internal::CaptureStdout();
    SigninScreen* screen = start();
    const std::string printed = testing::internal::GetCapturedStdout();
    auto boxes = recorder->taken();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "初始化失败");
    EXPECT_EQ(boxes[0].text, "出错：" + database_in_use_text("cache.db"));
    EXPECT_EQ(screen->btn_login, nullptr);
    // No compaction, table set-up or queue recovery was tried.
    EXPECT_EQ(printed.find("数据库操作出错"), std::string::npos) << printed;
    EXPECT_TRUE(fs::is_empty(dir / "program"));
    EXPECT_EQ(nav_requests.load(), 0);
    screen->destroy();

    // Once the child has finished, the file must read back exactly as before.
    writer.closeWriteChannel();
    ASSERT_TRUE(writer.waitForFinished(10000));
    EXPECT_EQ(read_file(file), before);
}

TEST_F(StartupTest, AStoreLeftMidWriteIsRolledBackAndTheProgramStarts) {
    write_settings(server.base());
    const fs::path file = dir / "work" / "cache.db";
    QProcess writer;
    // The child dies in the middle of a write and leaves a non-empty rollback journal behind.
    writer.start(STORE_CHILD, {"die-mid-write", QString::fromStdString(file.string())});
    ASSERT_TRUE(writer.waitForFinished(10000));
    ASSERT_GT(fs::file_size(dir / "work" / "cache.db-journal"), 0u);

    SigninScreen* screen = start();
    EXPECT_EQ(recorder->count(), 0u);
    EXPECT_NE(screen->btn_login, nullptr);
    screen->destroy();
    // Start-up rolled the journal back and removed it; t holds 200 rows of 1500 'a' characters.
    EXPECT_FALSE(fs::exists(dir / "work" / "cache.db-journal"));
    auto rows = SQLiteCache()._execute_query("SELECT count(*) FROM t WHERE x = printf('%.1500c', 'a')", {}, false,
                                             true);
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->rows.size(), 1u);
    EXPECT_EQ(db_int(rows->rows[0][0]), 200);   // as the last commit left them
}

TEST_F(StartupTest, ClosingDuringInitialisationIsSafe) {
    write_settings(server.base());
    auto* screen = new SigninScreen;
    screen->show();
    // Closing right after show lets start-up work run on without its window.
    screen->close();   // deletes itself; the worker carries on alone
    // The worker works in the working folder: let it finish before the test leaves it.
    EXPECT_TRUE(QTest::qWaitFor([] { return workers::running_detached() == 0; }, 15000));
    // The short wait lets any late event run; no box may appear for a window that is gone.
    QTest::qWait(50);
    EXPECT_EQ(recorder->count(), 0u);
}

// Last: the program's end closes the store's connections for good.
TEST_F(StartupTest, ANormalEndLeavesTheDatabaseWholeByItself) {
    write_settings(server.base());
    SigninScreen* screen = start();
    ASSERT_NE(screen->btn_login, nullptr);
    // While the program runs the store is in WAL mode, so the log file exists.
    EXPECT_TRUE(fs::exists(dir / "work" / "cache.db-wal"));
    screen->destroy();
    ASSERT_TRUE(QTest::qWaitFor([] { return workers::running_detached() == 0; }, 15000));

    // After catalogdesk_end_program returns 0, the log and shared-memory files are gone, so the
    // main file alone must hold everything.
    EXPECT_EQ(catalogdesk_end_program(0), 0);
    EXPECT_FALSE(fs::exists(dir / "work" / "cache.db-wal"));
    EXPECT_FALSE(fs::exists(dir / "work" / "cache.db-shm"));
    // Only the main file is copied elsewhere and opened read-only, so the check cannot touch the
    // original or use its log.
    TempDir elsewhere;
    fs::copy_file(dir / "work" / "cache.db", elsewhere / "cache.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((elsewhere / "cache.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    int tables = 0;
    // The callback parses the single count into tables; all 7 named tables must be present.
    sqlite3_exec(db, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN "
                     "('user', 'down', 'down_tmp', 'record', 'setting', 'pdd_jx', 'tb_jx')",
                 [](void* out, int, char** values, char**) {
                     *static_cast<int*>(out) = std::atoi(values[0]);
                     return 0;
                 }, &tables, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(tables, 7);
}

}  // namespace

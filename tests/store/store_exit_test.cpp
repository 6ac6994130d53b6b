// The store between programs: one program per working folder, a file that is
// whole by itself after the program's end, and a store that another program
// holds. The end closes every connection for good, so it has a test program
// of its own.
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <sqlite3.h>

#include "platform/file_lock.h"
#include "store/sqlite_cache.h"
#include "store/store_check.h"
#include "store_fixture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using platform::FileLock;

namespace {

// The table names and row count of a database file opened alone.
struct Seen { std::vector<std::string> tables; int down_rows = -1; };
Seen open_alone(const fs::path& file) {
    return {read_alone(file, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
            count_alone(file, "down")};
}

TEST(StoreEnd, TheFileAloneHoldsEverythingAndNoLogIsLeft) {
    TempDir dir;
    SQLiteCache db{dir / "cache.db"};
    testing::internal::CaptureStdout();
    run_schema_setup(db);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(db.insert_down({down_row(1), down_row(2)}));

    // A worker that keeps its connection open across the end, as the
    // program's end-with-the-process workers do.
    std::mutex mu;
    std::condition_variable cv;
    int step = 0;
    bool worker_wrote = false;
    std::thread worker([&] {
        const bool first = db.insert_down({down_row(3)});
        std::unique_lock lock(mu);
        step = 1;
        cv.notify_all();
        cv.wait(lock, [&] { return step == 2; });
        worker_wrote = first && db.insert_down({down_row(4)});
        step = 3;
        cv.notify_all();
    });
    {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return step == 1; });
    }
    ASSERT_TRUE(fs::exists(dir / "cache.db-wal"));   // the store writes through its log

    SQLiteCache::close_all_connections();
    EXPECT_FALSE(fs::exists(dir / "cache.db-wal"));
    EXPECT_FALSE(fs::exists(dir / "cache.db-shm"));
    TempDir elsewhere;
    fs::copy_file(dir / "cache.db", elsewhere / "cache.db");
    const Seen copy = open_alone(elsewhere / "cache.db");
    for (const auto& table : SQLiteCache::table_specs())
        EXPECT_NE(std::find(copy.tables.begin(), copy.tables.end(), table.name), copy.tables.end()) << table.name;
    EXPECT_EQ(copy.down_rows, 3);

    // Operations after the end still work, on both threads, and leave no log.
    {
        std::unique_lock lock(mu);
        step = 2;
        cv.notify_all();
        cv.wait(lock, [&] { return step == 3; });
    }
    worker.join();
    EXPECT_TRUE(worker_wrote);
    EXPECT_EQ(db.search_down_count("down"), 4);
    EXPECT_FALSE(fs::exists(dir / "cache.db-wal"));
    EXPECT_EQ(open_alone(dir / "cache.db").down_rows, 4);
}

// Another process holding the lock file while the shell command runs.
// flock(1) holds the lock itself (-o: not its command), so killing it ends
// the lock the way a crash or power loss would.
bool hold_lock_in(QProcess& holder, const fs::path& lock_file, const char* command) {
    holder.start("flock", {"-n", "-o", QString::fromStdString(lock_file.string()), "sh", "-c",
                           QString("echo held; ") + command});
    return holder.waitForStarted(5000) && holder.waitForReadyRead(5000) &&
           holder.readAllStandardOutput().trimmed() == "held";
}

TEST(FolderLock, ASecondHolderIsRefusedUntilTheFirstLetsGo) {
    TempDir dir;
    const fs::path file = dir / "cache.db.lock";
    write_file(file, "left as it is");
    {
        FileLock first = FileLock::try_lock(file);
        ASSERT_EQ(first.state(), FileLock::State::held) << first.error();
        // Another open of the same file, in the same process.
        EXPECT_EQ(FileLock::try_lock(file).state(), FileLock::State::busy);
        FileLock moved = std::move(first);
        EXPECT_EQ(FileLock::try_lock(file).state(), FileLock::State::busy);
    }
    EXPECT_EQ(FileLock::try_lock(file).state(), FileLock::State::held);
    EXPECT_EQ(read_file(file), "left as it is");

    const FileLock nowhere = FileLock::try_lock(dir / "no such folder" / "x.lock");
    EXPECT_EQ(nowhere.state(), FileLock::State::failed);
    EXPECT_FALSE(nowhere.error().empty());
}

TEST(FolderLock, AnotherProcessHoldsTheStoreUntilItIsKilled) {
    TempDir dir;
    const fs::path db_file = dir / "cache.db";
    QProcess holder;
    ASSERT_TRUE(hold_lock_in(holder, dir / "cache.db.lock", "exec cat"));

    const auto asked = std::chrono::steady_clock::now();
    const Status refused = hold_database_file(db_file);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, kLockWait);   // waited for it first
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), database_in_use_text(db_file));
    EXPECT_NE(refused.error().find("正被另一个运行中的程序使用"), std::string::npos);
    EXPECT_FALSE(fs::exists(db_file));

    holder.kill();   // SIGKILL: no chance to unlock
    holder.waitForFinished(5000);
    holder.closeWriteChannel();   // and its command, which did not hold the lock, ends too
    EXPECT_TRUE(fs::exists(dir / "cache.db.lock"));   // the file stays; only the lock counts
    EXPECT_TRUE(hold_database_file(db_file).ok());
    EXPECT_TRUE(hold_database_file(db_file).ok());   // again in this process: still ours
    EXPECT_EQ(FileLock::try_lock(dir / "cache.db.lock").state(), FileLock::State::busy);
}

TEST(FolderLock, ALockLetGoWithinTheWaitIsTaken) {
    TempDir dir;
    // A program that ends a second after this one starts.
    QProcess holder;
    ASSERT_TRUE(hold_lock_in(holder, dir / "cache.db.lock", "sleep 1"));
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(hold_database_file(dir / "cache.db").ok());
    EXPECT_LT(std::chrono::steady_clock::now() - asked, kLockWait);
    holder.waitForFinished(5000);
}

TEST(FolderLock, ALockFileThatMayOnlyBeReadStillLocks) {
    TempDir dir;
    const fs::path file = dir / "cache.db.lock";
    write_file(file, "left as it is");
    // Another user may pass through the folder but write neither it nor the file.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    // As another user when run as root, for whom every file is writable.
    QProcess other;
    other.start(STORE_CHILD, {"lock", QString::fromStdString(file.string())});
    ASSERT_TRUE(other.waitForStarted(5000));
    ASSERT_TRUE(other.waitForReadyRead(5000));
    EXPECT_EQ(other.readAllStandardOutput().trimmed(), "held");
    EXPECT_EQ(FileLock::try_lock(file).state(), FileLock::State::busy);   // a real lock
    other.closeWriteChannel();
    ASSERT_TRUE(other.waitForFinished(5000));
    EXPECT_EQ(FileLock::try_lock(file).state(), FileLock::State::held);
    EXPECT_EQ(read_file(file), "left as it is");
}

// Another program on the store, in a process of its own, until it is told to go.
class StoreChild {
public:
    StoreChild(const char* mode, const fs::path& file) {
        process_.start(STORE_CHILD, {mode, QString::fromStdString(file.string())});
        EXPECT_TRUE(process_.waitForStarted(5000));
    }
    ~StoreChild() { finish(); }
    std::string first_line() {
        if (!process_.canReadLine()) process_.waitForReadyRead(10000);
        return process_.readLine().trimmed().toStdString();
    }
    bool finish() {
        process_.closeWriteChannel();
        return process_.waitForFinished(10000) && process_.exitCode() == 0;
    }

private:
    QProcess process_;
};

std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A store in the given journal mode with a few rows, closed as a program
// that ended normally leaves it: the file alone.
void make_store(const fs::path& file, const char* journal_mode) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    const std::string sql = std::string("PRAGMA journal_mode=") + journal_mode +
                            "; CREATE TABLE t(x TEXT);"
                            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) "
                            "INSERT INTO t SELECT printf('%.500c', 'd') FROM n;";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

TEST(StoreCheck, AStoreLeftMidWriteIsRolledBackThenChecked) {
    TempDir dir;
    const fs::path file = dir / "cache.db";
    StoreChild writer("die-mid-write", file);
    EXPECT_TRUE(writer.finish());
    ASSERT_GT(fs::file_size(dir / "cache.db-journal"), 0u);   // the journal of the unfinished rewrite

    ASSERT_TRUE(hold_database_file(file).ok());
    const Status st = check_database_file(file);
    EXPECT_TRUE(st.ok()) << st.error();
    EXPECT_FALSE(fs::exists(dir / "cache.db-journal"));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    int old_rows = -1;
    sqlite3_exec(db, "SELECT count(*) FROM t WHERE x = printf('%.1500c', 'a')",
                 [](void* out, int, char** values, char**) {
                     *static_cast<int*>(out) = std::stoi(values[0]);
                     return 0;
                 }, &old_rows, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(old_rows, 200);   // as the last commit left them
}

TEST(StoreCheck, TheCheckLeavesNothingBesideTheFile) {
    struct Case { const char* what; std::function<void(const fs::path&)> make; bool whole; };
    const Case cases[] = {
        {"log mode", [](const fs::path& f) { make_store(f, "WAL"); }, true},
        {"rollback mode", [](const fs::path& f) { make_store(f, "DELETE"); }, true},
        {"garbage", [](const fs::path& f) { write_file(f, std::string(8192, '\x5a')); }, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path file = dir / "cache.db";
        c.make(file);
        const std::string before = read_file(file);
        ASSERT_EQ(folder_names(dir.path()), std::vector<std::string>{"cache.db"}) << c.what;
        EXPECT_EQ(check_database_file(file).ok(), c.whole) << c.what;
        EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"cache.db"}) << c.what;
        EXPECT_EQ(read_file(file), before) << c.what;
    }
}

TEST(StoreCheck, AStoreLockedByAnotherProgramIsInUseNotUnusable) {
    TempDir dir;
    const fs::path file = dir / "cache.db";
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "PRAGMA journal_mode=DELETE; CREATE TABLE t(x); BEGIN EXCLUSIVE; INSERT INTO t VALUES (1);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    const Status st = check_database_file(file);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), database_in_use_text(file));
    EXPECT_TRUE(check_database_file(file).ok());
}

TEST(StoreCheck, AStoreInAnotherProgramsWriteIsInUse) {
    for (const char* mode : {"WAL", "DELETE"}) {
        TempDir dir;
        const fs::path file = dir / "cache.db";
        make_store(file, mode);
        const std::string before = read_file(file);
        {
            StoreChild writer("hold-write", file);
            ASSERT_EQ(writer.first_line(), "held") << mode;
            const Status st = check_database_file(file);
            ASSERT_FALSE(st.ok()) << mode;
            EXPECT_EQ(st.error(), database_in_use_text(file)) << mode;
            EXPECT_TRUE(writer.finish()) << mode;
        }
        EXPECT_EQ(read_file(file), before) << mode;
        EXPECT_TRUE(check_database_file(file).ok()) << mode;
    }
}

TEST(StoreCheck, AMissingFileIsNotMade) {
    TempDir dir;
    EXPECT_TRUE(check_database_file(dir / "cache.db").ok());
    EXPECT_FALSE(fs::exists(dir / "cache.db"));
}

}  // namespace

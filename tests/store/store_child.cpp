// Another program on the store, for tests that need one in a process of its
// own (SQLite's and the system's locks are per process):
//   store_child read <db>         opens the store, reads, closes: prints the
//                                 number of tables
//   store_child probe <db>        tries SQLite's write lock on the file and
//                                 on its log index without keeping it:
//                                 prints "file:held|free index:held|free"
//   store_child hold-write <db>   holds a write transaction: prints "held",
//                                 rolls back when its input ends
//   store_child die-mid-write <db>
//                                 makes a store in rollback mode with 200
//                                 rows, then dies in the middle of rewriting
//                                 them (pages already in the file)
//   store_child lock <file>       takes the program's folder lock, as user
//                                 nobody when run as root: prints the state
//                                 ("held: " or "busy" or "failed: error"),
//                                 keeps it until its input ends
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file_lock.h"

namespace {

// SQLite's lock bytes: a writer takes all of the database file's shared
// range, and every connection of a log reads its index's first byte after
// the eight lock slots while it is open.
constexpr off_t kSharedFirst = 0x40000000 + 2;
constexpr off_t kSharedSize = 510;
constexpr off_t kIndexInUse = 120 + 8;

const char* probe(const std::string& file, off_t start, off_t length) {
    const int fd = ::open(file.c_str(), O_RDWR);
    if (fd < 0) return "missing";
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    const bool free = ::fcntl(fd, F_SETLK, &fl) == 0;
    ::close(fd);   // and the lock with it
    return free ? "free" : "held";
}

void wait_for_end_of_input() {
    char c;
    while (::read(0, &c, 1) > 0) {
    }
}

bool run(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK) return true;
    std::fprintf(stderr, "%s: %s\n", sql, error ? error : "?");
    sqlite3_free(error);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string mode = argv[1];
    const std::string file = argv[2];
    if (mode == "probe") {
        std::printf("file:%s index:%s\n", probe(file, kSharedFirst, kSharedSize), probe(file + "-shm", kIndexInUse, 1));
        return 0;
    }
    if (mode == "lock") {
        if (::geteuid() == 0 && ::setuid(65534) != 0) {
            std::printf("failed: cannot leave root\n");
            return 1;
        }
        const auto lock = platform::FileLock::try_lock(file);
        switch (lock.state()) {
        case platform::FileLock::State::held: std::printf("held\n"); break;
        case platform::FileLock::State::busy: std::printf("busy\n"); break;
        case platform::FileLock::State::failed: std::printf("failed: %s\n", lock.error().c_str()); break;
        }
        std::fflush(stdout);
        wait_for_end_of_input();
        return 0;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return 1;
    sqlite3_busy_timeout(db, 5000);
    if (mode == "read") {
        sqlite3_stmt* stmt = nullptr;
        int tables = -1;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master WHERE type='table'", -1, &stmt, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            tables = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        std::printf("%d\n", tables);
        return tables < 0;
    }
    if (mode == "hold-write") {
        if (!run(db, "BEGIN IMMEDIATE")) return 1;
        std::printf("held\n");
        std::fflush(stdout);
        wait_for_end_of_input();
        run(db, "ROLLBACK");
        sqlite3_close(db);
        return 0;
    }
    if (mode == "die-mid-write") {
        // A page cache of two pages spills rewritten pages into the file long
        // before the commit.
        if (!run(db, "PRAGMA journal_mode=DELETE; PRAGMA cache_size=2; CREATE TABLE t(n INTEGER, x TEXT);"
                     "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 200) "
                     "INSERT INTO t SELECT i, printf('%.1500c', 'a') FROM k;"
                     "BEGIN; UPDATE t SET x = printf('%.1500c', 'b');"))
            return 1;
        std::fflush(stdout);
        ::_exit(0);   // no commit, no rollback, no close
    }
    return 2;
}

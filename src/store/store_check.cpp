#include "store/store_check.h"

#include <sqlite3.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "common/paths.h"
#include "platform/file_lock.h"

namespace fs = std::filesystem;

std::string database_in_use_text(const fs::path& db_file) {
    return "数据库文件 " + path_text(db_file) + " 正被另一个运行中的程序使用，请先关闭那个程序";
}

Status hold_database_file(const fs::path& db_file) {
    static std::mutex mu;
    static auto* held = new std::map<fs::path, platform::FileLock>;   // held until the process ends
    std::error_code ec;
    fs::path lock_file = fs::absolute(db_file, ec);
    if (ec) lock_file = db_file;
    lock_file += ".lock";

    std::lock_guard lock(mu);
    if (held->count(lock_file)) return {};
    // A program that has just ended, or was killed in the middle of a flush,
    // may keep its lock a moment longer: an immediate restart waits for it.
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    platform::FileLock file_lock = platform::FileLock::try_lock(lock_file);
    while (file_lock.state() == platform::FileLock::State::busy && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        file_lock = platform::FileLock::try_lock(lock_file);
    }
    switch (file_lock.state()) {
    case platform::FileLock::State::held:
        held->emplace(lock_file, std::move(file_lock));
        return {};
    case platform::FileLock::State::busy:
        return Status::fail(database_in_use_text(db_file));
    case platform::FileLock::State::failed:
        break;
    }
    return Status::fail("无法锁定数据库文件 " + path_text(db_file) + " (" + path_text(lock_file) + "): " + file_lock.error());
}

Status check_database_file(const fs::path& db_file) {
    const std::string name = path_text(db_file);
    std::error_code ec;
    if (!fs::exists(db_file, ec) && !ec) return {};   // made by the schema set-up
    if (!fs::is_regular_file(db_file, ec)) return Status::fail("数据库文件 " + name + " 不是普通文件");

    // A log that holds something stays as it is when the check closes: were
    // the file damaged, a checkpoint would copy the log into it. Otherwise the
    // last close removes the log and its index that opening made.
    fs::path log_file = db_file;
    log_file += "-wal";
    const bool keeps_log = fs::file_size(log_file, ec) > 0 && !ec;

    // Read-write, but not made when missing: a writer that died mid-write
    // leaves a rollback journal that only a writing connection rolls back,
    // and only with this program's lock held (see hold_database_file) may it.
    // Nothing is written otherwise: the check reads, and its write transaction
    // ends before it writes.
    sqlite3* db = nullptr;
    const std::u8string path = db_file.u8string();
    int rc = sqlite3_open_v2(reinterpret_cast<const char*>(path.c_str()), &db, SQLITE_OPEN_READWRITE, nullptr);
    std::string error;
    bool busy = false;
    auto note_error = [&] {
        error = sqlite3_errmsg(db);
        const int code = sqlite3_errcode(db) & 0xff;
        busy = code == SQLITE_BUSY || code == SQLITE_LOCKED;
    };
    if (rc == SQLITE_OK) {
        if (keeps_log) sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* stmt = nullptr;
        rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &stmt, nullptr);
        if (rc == SQLITE_OK) {
            // The check answers "ok" alone, or one line per problem found.
            rc = sqlite3_step(stmt);
            if (rc == SQLITE_ROW) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
                const std::string first = text ? text : "";
                if (first != "ok") error = first;
            } else if (rc != SQLITE_DONE) {
                note_error();
            }
        } else {
            note_error();
        }
        sqlite3_finalize(stmt);
        // Readers pass beside another program's write transaction; the
        // start-up writes at once, so the write lock must be free as well.
        if (error.empty()) {
            if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            } else {
                const int code = sqlite3_errcode(db) & 0xff;
                busy = code == SQLITE_BUSY || code == SQLITE_LOCKED;
                if (busy) error = sqlite3_errmsg(db);
            }
        }
    } else if (db) {
        note_error();
    } else {
        error = sqlite3_errstr(rc);
    }
    sqlite3_close(db);
    if (busy) return Status::fail(database_in_use_text(db_file));
    if (!error.empty()) return Status::fail("数据库文件 " + name + " 无法使用: " + error);
    return {};
}

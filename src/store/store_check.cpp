#include "store/store_check.h"

#include <sqlite3.h>

#include <string>

#include "common/paths.h"

Status check_database_file(const std::filesystem::path& db_file) {
    const std::string name = path_text(db_file);
    std::error_code ec;
    if (std::filesystem::exists(db_file, ec) && !std::filesystem::is_regular_file(db_file, ec))
        return Status::fail("数据库文件 " + name + " 不是普通文件");

    sqlite3* db = nullptr;
    const std::u8string path = db_file.u8string();
    int rc = sqlite3_open_v2(reinterpret_cast<const char*>(path.c_str()), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    std::string error;
    if (rc == SQLITE_OK) {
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
                error = sqlite3_errmsg(db);
            }
        } else {
            error = sqlite3_errmsg(db);
        }
        sqlite3_finalize(stmt);
    } else {
        error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    }
    sqlite3_close(db);
    if (!error.empty()) return Status::fail("数据库文件 " + name + " 无法使用: " + error);
    return {};
}

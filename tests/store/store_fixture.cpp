/*
 * Sets up a store as start-up does, with standard output captured so the setup's messages stay out
 * of test output. It also reads a database file through a read-only connection of its own, as
 * another program would. count_alone builds on read_alone, turning its one-line answer into a
 * number or -1.
 */
#include "store_fixture.h"

#include <sqlite3.h>

#include <cctype>

void run_schema_setup(SQLiteCache& db) {
    db.vacuum();
    for (const auto& t : SQLiteCache::table_specs()) db.create_table(t.name, t.create_sql);
    add_setting_columns_if_not_exist(db);
    add_user_columns_if_not_exist(db);
    db.create_indexes();
}

int error_lines(const std::string& printed) {
    int n = 0;
    const std::string prefix = "数据库操作出错: ";
    // A match counts only at the very start of the text or right after a newline: "x 数据库操作出错:
    // a\n数据库操作出错: b" gives 1. Stepping past the whole prefix keeps one match from being counted
    // twice.
    for (std::size_t at = 0; (at = printed.find(prefix, at)) != std::string::npos; at += prefix.size())
        if (at == 0 || printed[at - 1] == '\n') ++n;
    return n;
}

DownRow down_row(std::int64_t n, const std::string& title) {
    // Every field is derived from n, so two rows differ whenever their n does: n = 15 gives "115",
    // "detail 15" and then 1, 4 and 2.
    return {n, title, std::to_string(100 + n), "detail " + std::to_string(n), n % 7, n % 11, n % 13};
}

void StoreTest::SetUp() {
    testing::internal::CaptureStdout();
    run_schema_setup(db);
    testing::internal::GetCapturedStdout();
}

// Sets the test parameter limit back to 0 after every test, so a limit one test lowered does not
// reach the next.
void StoreTest::TearDown() { SQLiteCache::set_parameter_limit_for_tests(0); }

void StoreTest::raw(const std::string& sql) {
    testing::internal::CaptureStdout();
    const bool ok = db._execute_query(sql, {}, true).ok();
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << sql << "\n" << printed;
}

std::vector<std::string> read_alone(const std::filesystem::path& file, const char* sql) {
    std::vector<std::string> column;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, sql,
                          [](void* out, int, char** values, char**) {
                              static_cast<std::vector<std::string>*>(out)->emplace_back(values[0] ? values[0] : "");
                              return 0;
                          }, &column, nullptr);
    // On failure the error text replaces any rows already read, leaving a single entry that only
    // its wording tells apart from a one-row answer.
    if (rc != SQLITE_OK) column = {sqlite3_errmsg(db)};
    sqlite3_close(db);
    return column;
}

int count_alone(const std::filesystem::path& file, const std::string& table) {
    const std::string sql = "SELECT count(*) FROM " + table;
    const auto column = read_alone(file, sql.c_str());
    // A leading digit separates a count from error text: a missing table gives "no such table:
    // down" and so -1.
    if (column.size() != 1 || column[0].empty() || !std::isdigit(static_cast<unsigned char>(column[0][0]))) return -1;
    return std::stoi(column[0]);
}

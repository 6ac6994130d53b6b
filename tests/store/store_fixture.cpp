#include "store_fixture.h"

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
    for (std::size_t at = 0; (at = printed.find(prefix, at)) != std::string::npos; at += prefix.size())
        if (at == 0 || printed[at - 1] == '\n') ++n;
    return n;
}

DownRow down_row(std::int64_t n, const std::string& title) {
    return {n, title, std::to_string(100 + n), "detail " + std::to_string(n), n % 7, n % 11, n % 13};
}

void StoreTest::SetUp() {
    testing::internal::CaptureStdout();
    run_schema_setup(db);
    testing::internal::GetCapturedStdout();
}

void StoreTest::TearDown() { SQLiteCache::set_parameter_limit_for_tests(0); }

void StoreTest::raw(const std::string& sql) {
    testing::internal::CaptureStdout();
    const bool ok = db._execute_query(sql, {}, true).ok();
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << sql << "\n" << printed;
}

// Schema set-up: the seven tables, the late columns and what the migrations print.
#include <map>

#include "store_fixture.h"

namespace {

using Names = std::vector<std::string>;

// The final column order of each table after setup, with the late columns coin and format_config
// last.
const std::map<std::string, Names>& expected_columns() {
    static const std::map<std::string, Names> columns = {
        {"user", {"id", "username", "password", "token", "score", "coin"}},
        {"down", {"id", "rel_item_id", "title", "price", "detail", "nav_first_id", "nav_second_id", "nav_third_id"}},
        {"down_tmp",
         {"id", "rel_item_id", "title", "price", "detail", "nav_first_id", "nav_second_id", "nav_third_id"}},
        {"record", {"id", "rel_item_id", "title", "price", "url", "status", "complete"}},
        {"setting", {"id", "folder_type", "format_config"}},
        {"pdd_jx", {"id", "rel_item_id", "url", "status"}},
        {"tb_jx", {"id", "rel_item_id", "url", "status"}},
    };
    return columns;
}

// The exact lines setup prints when it adds the late columns: for setting and then user, the
// columns found, followed by the column added.
const char* kFirstSetupLines =
    "✅ 表 setting 现有字段：['id', 'folder_type']\n"
    "✅ 给已存在的setting表新增字段：format_config\n"
    "✅ 表 user 现有字段：['id', 'username', 'password', 'token', 'score']\n"
    "✅ 给已存在的user表新增字段：coin\n";

// The output of setup is returned so that tests can compare the migration lines exactly.
std::string setup_printing(SQLiteCache& db) {
    testing::internal::CaptureStdout();
    run_schema_setup(db);
    return testing::internal::GetCapturedStdout();
}

// Column lookups may print; that output is captured and dropped so that only the comparisons
// count.
void expect_final_columns(SQLiteCache& db) {
    testing::internal::CaptureStdout();
    for (const auto& [table, names] : expected_columns()) {
        auto columns = db._get_table_columns(table);
        ASSERT_TRUE(columns.ok()) << table;
        EXPECT_EQ(*columns, names) << table;
    }
    testing::internal::GetCapturedStdout();
}

std::vector<DbRow> schema_of(SQLiteCache& db) {
    // The rows of sqlite_master ordered by name form a snapshot, which is compared before and
    // after a second setup.
    return db._execute_query("SELECT type, name, sql FROM sqlite_master ORDER BY name", {}, false, false, true)->rows;
}

}  // namespace

TEST(SchemaSetup, NewDatabaseEndsWithEveryColumnInOrder) {
    TempDir dir;
    SQLiteCache db(dir / "cache.db");
    // A new database prints the same lines as an old one, so setup first creates the tables
    // without the late columns and then adds them.
    EXPECT_EQ(setup_printing(db), kFirstSetupLines);
    expect_final_columns(db);
    EXPECT_EQ(SQLiteCache::table_specs().size(), 7u);
}

TEST(SchemaSetup, DatabaseFromBeforeTheLateColumnsGainsThemAndKeepsItsRows) {
    TempDir dir;
    SQLiteCache db(dir / "cache.db");
    testing::internal::CaptureStdout();
    // Old-style user and setting tables are made by hand without coin and format_config, and each
    // gets one row.
    ASSERT_TRUE(db._execute_query("CREATE TABLE user (id INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT, "
                                  "password TEXT, token TEXT, score INTEGER)", {}, true));
    ASSERT_TRUE(db._execute_query("CREATE TABLE setting (id INTEGER PRIMARY KEY AUTOINCREMENT, folder_type INTEGER)",
                                  {}, true));
    ASSERT_TRUE(db._execute_query("INSERT INTO user (username, password, token, score) VALUES ('138', 'pw', '', 50)",
                                  {}, true));
    ASSERT_TRUE(db._execute_query("INSERT INTO setting (folder_type) VALUES (2)", {}, true));
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(setup_printing(db), kFirstSetupLines);
    expect_final_columns(db);
    // Existing rows read back with 0 for coin and an empty format_config.
    EXPECT_EQ(db.get_user("138"), (DbRow{1, "138", "pw", "", 50, 0}));
    EXPECT_EQ(db.get_setting(), (DbRow{1, 2, ""}));
}

TEST(SchemaSetup, SecondSetupChangesNothing) {
    TempDir dir;
    SQLiteCache db(dir / "cache.db");
    setup_printing(db);
    ASSERT_TRUE(db.insert_user("138", "pw", "", 5));
    ASSERT_TRUE(db.insert_setting(1, "a,b"));
    const auto schema = schema_of(db);

    // A second run finds every column already present, prints only the two lines of columns found,
    // and leaves the schema and the rows unchanged.
    EXPECT_EQ(setup_printing(db),
              "✅ 表 setting 现有字段：['id', 'folder_type', 'format_config']\n"
              "✅ 表 user 现有字段：['id', 'username', 'password', 'token', 'score', 'coin']\n");
    EXPECT_EQ(schema_of(db), schema);
    EXPECT_EQ(db.get_user("138"), (DbRow{1, "138", "pw", "", 5, 0}));
    EXPECT_EQ(db.get_setting(), (DbRow{1, 1, "a,b"}));
}

TEST(SchemaSetup, LookupsByGoodsIdUseAnIndex) {
    TempDir dir;
    SQLiteCache db(dir / "cache.db");
    setup_printing(db);
    for (const char* table : {"down", "down_tmp", "record", "pdd_jx", "tb_jx"}) {
        // The last column of each EXPLAIN QUERY PLAN row holds the plan text, which must name the
        // idx_<table>_rel_item_id index of each table.
        auto plan = db._execute_query(std::string("EXPLAIN QUERY PLAN SELECT rel_item_id FROM ") + table +
                                          " WHERE rel_item_id IN (?, ?)",
                                      {1, 2}, false, false, true);
        ASSERT_TRUE(plan.ok());
        std::string text;
        for (const auto& row : plan->rows) text += db_text(row.back()) + "\n";
        EXPECT_NE(text.find("INDEX idx_" + std::string(table) + "_rel_item_id"), std::string::npos) << text;
    }
}

TEST(SchemaMigration, MissingTableIsWarnedAboutAndNotReportedAsAdded) {
    TempDir dir;
    SQLiteCache db(dir / "cache.db");
    testing::internal::CaptureStdout();
    // With no tables at all, the column lookup returns ok with an empty list and prints a warning.
    auto columns = db._get_table_columns("setting");
    // The migration warns a second time, then fails to add its column, printing both the generic
    // error line and its own failure line.
    add_setting_columns_if_not_exist(db);
    const std::string printed = testing::internal::GetCapturedStdout();

    ASSERT_TRUE(columns.ok());
    EXPECT_TRUE(columns->empty());
    EXPECT_EQ(printed,
              "⚠️  表 setting 不存在，返回空字段列表\n"
              "⚠️  表 setting 不存在，返回空字段列表\n"
              "数据库操作出错: no such table: setting\n"
              "❌ 新增setting表字段失败：no such table: setting\n");
}

TEST(SchemaSetup, UnknownTableNamesAreRefused) {
    TempDir dir;
    SQLiteCache db(dir / "cache.db");
    testing::internal::CaptureStdout();
    // A known name is accepted. "evil" and the crafted column-lookup name are each refused with
    // one error line, so the total is two and user survives.
    ASSERT_TRUE(db.create_table("user", SQLiteCache::table_specs().front().create_sql));
    EXPECT_FALSE(db.create_table("evil", "CREATE TABLE evil (id INTEGER)"));
    auto columns = db._get_table_columns("user); DROP TABLE user; --");
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(columns.ok());
    EXPECT_EQ(error_lines(printed), 2);
    EXPECT_NE(printed.find("数据库操作出错: unknown table name: evil\n"), std::string::npos) << printed;
    EXPECT_FALSE(db.table_exists("evil"));
    EXPECT_TRUE(db.table_exists("user"));
    // sqlite_master is not among the known names, even though SQLite itself always has it.
    EXPECT_TRUE(SQLiteCache::is_known_table("tb_jx"));
    EXPECT_FALSE(SQLiteCache::is_known_table("sqlite_master"));
}

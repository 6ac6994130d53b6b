/*
 * Tests the helpers behind the filter settings. They cover how the four format flags become text
 * and are parsed back, how a stored folder_type becomes a folder choice, how the single setting
 * row is read and written in an SQLite cache, and the built-in JSON samples for each format.
 * Before each test, the SettingRow fixture creates every cache table and adds the setting columns.
 * Raw SQL then seeds rows or installs triggers that make inserts or updates abort.
 */
#include "fileproc/filter_settings.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/goods_record.h"
#include "temp_dir.h"

namespace {

using Flags = FormatFlags;

// Flags are numbered 1 to 4 by position, and the ticked ones are listed ascending with ", "
// between them. Nothing ticked gives an empty string.
TEST(FormatConfig, WrittenAscendingJoinedByCommaBlank) {
    struct Case { Flags ticked; const char* text; };
    const std::vector<Case> cases = {
        {{false, false, false, false}, ""},
        {{true, false, true, false}, "1, 3"},
        {{false, false, false, true}, "4"},
        {{true, true, true, true}, "1, 2, 3, 4"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_config_text(c.ticked), c.text);
}

// Parsing looks at comma-separated parts, trims blanks (Unicode ones too) around each part, and
// keeps only parts made purely of digits that name 1 to 4. Bad parts are skipped instead of
// voiding the text, and the order of parts does not matter.
TEST(FormatConfig, ReadBack) {
    struct Case { const char* text; Flags ticked; };
    // In "04, 0, -1, +2, 1.0" only format 4 is ticked: "04" is all digits with value 4, 0 is out
    // of range, and the signed and decimal parts are not plain digits.
    const std::vector<Case> cases = {
        {" 2 ,a,7", {false, true, false, false}},
        {"1, 3", {true, false, true, false}},
        {"3,1", {true, false, true, false}},
        {"", {}},
        {"   ", {}},
        {",,4,", {false, false, false, true}},
        {"04, 0, -1, +2, 1.0", {false, false, false, true}},   // only plain digits count
        {"\xC2\xB2, 99999999999999999999, 1 3", {}},             // "²", too large, inner blank
        {"\t1\n,\u30002\u3000", {true, true, false, false}},     // Unicode blanks around parts
    };
    for (const auto& c : cases) EXPECT_EQ(parse_format_config(c.text), c.ticked) << '"' << c.text << '"';
}

// Only the integer 1 maps to "1". Any other integer, a NULL (monostate) or a text value maps to
// "0".
TEST(FolderChoice, OnlyOneMeansCategoryFolders) {
    struct Case { DbValue stored; const char* choice; };
    const std::vector<Case> cases = {
        {std::int64_t{1}, "1"}, {std::int64_t{0}, "0"},  {std::int64_t{2}, "0"},
        {std::int64_t{-1}, "0"}, {std::monostate{}, "0"}, {std::string("x"), "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(folder_choice_of(c.stored), c.choice) << db_text(c.stored);
}

// Each test gets a cache file in its own temp dir, holding every table from table_specs plus the
// added setting columns.
class SettingRow : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& table : SQLiteCache::table_specs()) db.create_table(table.name, table.create_sql);
        add_setting_columns_if_not_exist(db);
    }
    // Runs raw SQL through the cache's query method and fails the test on error. It is used to
    // seed rows and to add or drop triggers.
    void sql(const std::string& statement) { ASSERT_TRUE(db._execute_query(statement, {}, true)) << statement; }

    TempDir dir;
    SQLiteCache db{dir / "cache.db"};
};

TEST_F(SettingRow, NoRowGivesDefaults) {
    // With no row, the choice falls back to "0" and no format is ticked.
    const FilterSettings s = read_filter_settings(db);
    EXPECT_EQ(s.folder_choice, "0");
    EXPECT_EQ(s.formats, Flags{});
}

// The first write inserts row 1 and the second updates it, so the table keeps exactly one row.
TEST_F(SettingRow, InsertThenUpdateRow1) {
    ASSERT_TRUE(write_filter_settings(db, {"1", {true, false, true, false}}));
    auto row = db.get_setting();
    ASSERT_TRUE(row);
    // Columns are id, folder_type and format_config in that order. The choice "1" is stored as
    // integer 1 and the flags in their text form.
    EXPECT_EQ(db_int((*row)[0]), 1);
    EXPECT_EQ(db_int((*row)[1]), 1);
    EXPECT_EQ(db_text((*row)[2]), "1, 3");

    ASSERT_TRUE(write_filter_settings(db, {"0", {}}));
    auto rows = db.get_table_content("setting");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(db_int((*rows)[0][1]), 0);
    EXPECT_EQ(db_text((*rows)[0][2]), "");

    const FilterSettings back = read_filter_settings(db);
    EXPECT_EQ(back.folder_choice, "0");
    EXPECT_EQ(back.formats, Flags{});
}

// Stored values pass through the same rules as the helpers: folder_type 2 reads as "0", bad config
// parts are dropped, and NULLs give the defaults.
TEST_F(SettingRow, StoredValuesReadBack) {
    struct Case { const char* insert; const char* choice; Flags ticked; };
    const std::vector<Case> cases = {
        {"(1, 1, '2, 4')", "1", {false, true, false, true}},
        {"(1, 2, ' 2 ,a,7')", "0", {false, true, false, false}},
        {"(1, NULL, NULL)", "0", {}},
        {"(1, 1, '')", "1", {}},
    };
    for (const auto& c : cases) {
        sql("DELETE FROM setting");
        sql(std::string("INSERT INTO setting (id, folder_type, format_config) VALUES ") + c.insert);
        const FilterSettings s = read_filter_settings(db);
        EXPECT_EQ(s.folder_choice, c.choice) << c.insert;
        EXPECT_EQ(s.formats, c.ticked) << c.insert;
    }
}

// A setting table created without format_config still yields its folder choice, with nothing
// ticked.
TEST(SettingRowOldSchema, NoFormatColumnTicksNothing) {
    TempDir dir;
    SQLiteCache db{dir / "cache.db"};
    ASSERT_TRUE(db.create_table("setting",
                                "CREATE TABLE IF NOT EXISTS setting (id INTEGER PRIMARY KEY AUTOINCREMENT, folder_type INTEGER)"));
    ASSERT_TRUE(db._execute_query("INSERT INTO setting (id, folder_type) VALUES (1, 1)", {}, true));
    const FilterSettings s = read_filter_settings(db);
    EXPECT_EQ(s.folder_choice, "1");
    EXPECT_EQ(s.formats, Flags{});
}

TEST_F(SettingRow, FailedWritesAreReported) {
    // Insert path: the table refuses new rows.
    sql("CREATE TRIGGER no_insert BEFORE INSERT ON setting BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_FALSE(write_filter_settings(db, {"1", {}}));
    EXPECT_FALSE(db.get_setting());

    // Update path.
    sql("DROP TRIGGER no_insert");
    sql("INSERT INTO setting (id, folder_type, format_config) VALUES (1, 0, '')");
    // With row 1 present, an aborting update trigger makes the write fail, and the stored choice
    // stays "0".
    sql("CREATE TRIGGER no_update BEFORE UPDATE ON setting BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_FALSE(write_filter_settings(db, {"1", {true, false, false, false}}));
    EXPECT_EQ(read_filter_settings(db).folder_choice, "0");

    // A new row that does not get id 1 would never be read back.
    sql("DROP TRIGGER no_update");
    sql("DELETE FROM setting");
    // Under AUTOINCREMENT, inserting id 5 and deleting it makes SQLite hand out 6 next, so the
    // inserted row cannot be row 1 and the write counts as failed.
    sql("INSERT INTO setting (id, folder_type, format_config) VALUES (5, 1, '')");
    sql("DELETE FROM setting");
    EXPECT_FALSE(write_filter_settings(db, {"1", {}}));
}

// Shapes 1 to 4 match format_labels by index. Each label's sample must exist and be recognised by
// the lenient title lookup as that same shape.
TEST(FormatSamples, EachSampleHasItsShape) {
    for (int shape = 1; shape <= 4; ++shape) {
        const std::string& label = format_labels()[static_cast<std::size_t>(shape - 1)];
        ASSERT_TRUE(format_json().count(label)) << label;
        auto lookup = goods_record::title_lookup_lenient(format_json().at(label));
        ASSERT_TRUE(lookup) << label;
        EXPECT_EQ(lookup->shape, shape) << label;
    }
    // The format 2 sample must carry none of the name, ID or brand keys under goods. The first two
    // samples each hold their own animationGroupTimer text.
    const auto& goods2 = format_json().at("格式2")["store"]["initDataObj"]["goods"];
    EXPECT_FALSE(goods2.contains("goodsName") || goods2.contains("goodsID") || goods2.contains("brandId"));
    EXPECT_EQ(format_json().at("格式1")["store"]["animationGroupTimer"], "115");
    EXPECT_EQ(format_json().at("格式2")["store"]["animationGroupTimer"], "106");
}

// sample_text indents by two spaces, prints empty objects as {}, and leaves non-ASCII characters
// unescaped, so Chinese keys and curly quotes appear as written.
TEST(FormatSamples, ShownWithTwoSpacesAndCharactersAsTheyAre) {
    const std::string text = sample_text("格式4");
    EXPECT_EQ(text.substr(0, 20), "{\n  \"server_time\": 1");
    EXPECT_NE(text.find("\n  \"goods\": {\n    \"goods_id\": "), std::string::npos);
    EXPECT_EQ(text.back(), '}');
    const std::string flat = sample_text("格式3");
    EXPECT_NE(flat.find("\"价格\": \"2.56\""), std::string::npos);
    EXPECT_NE(sample_text("格式1").find("“店铺关注”"), std::string::npos);
    EXPECT_NE(sample_text("格式1").find("\"abTestValues\": {},"), std::string::npos);
}

}  // namespace

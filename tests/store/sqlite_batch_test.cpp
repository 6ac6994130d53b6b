// Multi-row inserts split at the parameter limit, written all or nothing, and
// id lists looked up in pieces.
#include <algorithm>
#include <functional>

#include "store_fixture.h"

namespace {

// Builds n queue rows with goods ids 1 to n. Only the last row may take a different title, which
// places a trigger-failing row in the final piece of a split insert.
std::vector<DownRow> down_rows(int n, const std::string& last_title = "goods") {
    std::vector<DownRow> rows;
    for (int i = 1; i <= n; ++i) rows.push_back(down_row(i, i == n ? last_title : "goods"));
    return rows;
}

// Sorts a copy of the list, so the results of lookups done in pieces compare regardless of the
// order in which the pieces returned them.
std::vector<std::int64_t> sorted(std::vector<std::int64_t> v) {
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

TEST_F(StoreTest, QueueingOf500GoodsIsWrittenWhole) {
    // At 7 values per down row, a limit of 999 fits 142 rows per statement, so 500 rows need four
    // statements. Both tables must still hold all 500, with ids 1 to 500 in insert order.
    SQLiteCache::set_parameter_limit_for_tests(999);
    const auto rows = down_rows(500);
    ASSERT_TRUE(db.insert_down_and_tmp(rows));
    for (const char* table : {"down", "down_tmp"}) {
        auto content = db.get_table_content(table);
        ASSERT_TRUE(content.ok());
        ASSERT_EQ(content->size(), 500u) << table;
        EXPECT_EQ(content->front(), (DbRow{1, 1, "goods", "101", "detail 1", 1, 1, 1}));
        EXPECT_EQ(content->back(), (DbRow{500, 500, "goods", "600", "detail 500", 3, 5, 6}));
    }
}

// Each insert's last row trips a trigger in the final piece, after earlier pieces have already
// run. Zero rows afterwards shows every piece shares one transaction.
TEST_F(StoreTest, BatchFailingInItsLastPieceLeavesNoRow) {
    // The connection's own limit is lowered too, so an unsplit insert would fail.
    SQLiteCache::set_parameter_limit_for_tests(14);  // two rows of seven per statement
    // Each entry names "table.column": the part before the dot picks the table, and the part after
    // it is the column the WHEN clause compares to 'boom'.
    for (std::string column : {"down.title", "down_tmp.title", "record.title", "pdd_jx.url"}) {
        const std::string table = column.substr(0, column.find('.'));
        raw("CREATE TRIGGER boom_" + table + " BEFORE INSERT ON " + table + " WHEN NEW." +
            column.substr(column.find('.') + 1) + " = 'boom' BEGIN SELECT RAISE(ABORT, 'boom'); END");
    }

    struct Case {
        const char* name;
        std::function<bool(SQLiteCache&, bool fail_last)> insert;
        std::vector<const char*> tables;
        int rows_when_ok;
    };
    const std::vector<Case> cases = {
        {"down", [](SQLiteCache& d, bool f) { return d.insert_down(down_rows(5, f ? "boom" : "goods")); }, {"down"}, 5},
        {"down_tmp", [](SQLiteCache& d, bool f) { return d.insert_down_tmp(down_rows(5, f ? "boom" : "goods")); },
         {"down_tmp"}, 5},
        {"both", [](SQLiteCache& d, bool f) { return d.insert_down_and_tmp(down_rows(5, f ? "boom" : "goods")); },
         {"down", "down_tmp"}, 5},
        {"record", [](SQLiteCache& d, bool f) {
             std::vector<RecordRow> rows;
             // At six values per record row and a limit of 14, each piece holds two rows, so seven
             // rows make four pieces with the seventh alone in the last.
             for (int i = 1; i <= 7; ++i) rows.push_back({i, i == 7 && f ? "boom" : "t", "0", "", "成功", "已完成"});
             return d.insert_record(rows);
         }, {"record"}, 7},
        {"pdd_jx", [](SQLiteCache& d, bool f) {
             std::vector<JxRow> rows;  // four rows of three per statement
             // Nine rows at four per piece make pieces of 4, 4 and 1, so the bad ninth row runs
             // last.
             for (int i = 1; i <= 9; ++i) rows.push_back({i, i == 9 && f ? "boom" : "u", 0});
             return d.insert_pdd_jx(rows);
         }, {"pdd_jx"}, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(c.insert(db, true));
        const std::string printed = testing::internal::GetCapturedStdout();
        // Exactly one error line with the trigger's message is expected for the whole batch, not
        // one per piece.
        EXPECT_EQ(printed, "数据库操作出错: boom\n");
        for (const char* t : c.tables) EXPECT_EQ(db.search_down_count(t), 0) << t;

        // The same insert without the bad row succeeds, so the failed attempt left nothing behind.
        // The tables are then emptied before the next case.
        ASSERT_TRUE(c.insert(db, false));
        for (const char* t : c.tables) EXPECT_EQ(db.search_down_count(t), c.rows_when_ok) << t;
        for (const char* t : c.tables) raw(std::string("DELETE FROM ") + t);
    }
}

// Every call below returns success on an empty list without opening the database, which is why
// absent.db never comes into being.
TEST_F(StoreTest, EmptyListsTouchNothing) {
    // No connection either: a missing file stays missing.
    SQLiteCache absent(dir / "absent.db");
    EXPECT_TRUE(absent.insert_down({}));
    EXPECT_TRUE(absent.insert_down_and_tmp({}));
    EXPECT_TRUE(absent.insert_record({}));
    EXPECT_TRUE(absent.insert_tb_jx({}));
    auto ids = absent.search_record({});
    ASSERT_TRUE(ids.ok());
    EXPECT_TRUE(ids->empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "absent.db"));
}

TEST_F(StoreTest, LongIdListsAreLookedUpInPiecesAndJoined) {
    std::vector<RecordRow> records;
    // Goods id 4 is inserted twice and comes back twice: the lookup returns one entry per matching
    // row, not one per distinct id.
    for (std::int64_t id : {1, 2, 3, 4, 4, 5, 6, 7, 8, 9, 10}) records.push_back({id, "", "0", "", "成功", "已完成"});
    ASSERT_TRUE(db.insert_record(records));
    ASSERT_TRUE(db.insert_down_tmp(down_rows(8)));
    // The limit is lowered only after the inserts, so only the lookups are split: 11 ids at 3 per
    // piece give queries of 3, 3, 3 and 2, whose results are joined.
    SQLiteCache::set_parameter_limit_for_tests(3);  // four pieces of at most three ids

    const std::vector<std::int64_t> wanted = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 99};
    auto in_record = db.search_record(wanted);
    ASSERT_TRUE(in_record.ok());
    EXPECT_EQ(sorted(*in_record), (std::vector<std::int64_t>{1, 2, 3, 4, 4, 5, 6, 7, 8, 9, 10}));
    auto in_tmp = db.search_down_repeat_tmp(wanted);
    ASSERT_TRUE(in_tmp.ok());
    EXPECT_EQ(sorted(*in_tmp), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    // Only down_tmp was filled, so the lookup in down finds nothing and still returns ok. Goods id
    // 99 matches nothing in any table.
    auto in_down = db.search_down_repeat(wanted);
    ASSERT_TRUE(in_down.ok());
    EXPECT_TRUE(in_down->empty());
}

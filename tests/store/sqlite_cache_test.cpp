// Store operations: what each kind yields after a database error, value types,
// the queue copy, settings, user rows, link tables and concurrent writers.
#include <algorithm>
#include <functional>
#include <thread>

#include "store_fixture.h"

namespace {

// A named check: run against a broken store, each one calls a single operation and asserts the
// failure value of that operation's kind.
struct ErrorCase {
    const char* name;
    std::function<void(SQLiteCache&)> check;
};

// Each case runs one operation on a broken store; every one must print the
// error line exactly once and turn it into the form of its kind.
const std::vector<ErrorCase>& error_cases() {
    // Counts fall back to 0, single-row getters to an empty optional, bool writers to false, and
    // Result and Status calls to a value that is not ok.
    static const std::vector<ErrorCase> cases = {
        {"record count", [](SQLiteCache& db) { EXPECT_EQ(db.search_record_count("record", DbValue{"成功"}), 0); }},
        {"down count", [](SQLiteCache& db) { EXPECT_EQ(db.search_down_count("down"), 0); }},
        {"pending count", [](SQLiteCache& db) { EXPECT_EQ(db.get_unparsed_tb_jx_count(), 0); }},
        {"user row", [](SQLiteCache& db) { EXPECT_FALSE(db.get_user("138").has_value()); }},
        {"setting row", [](SQLiteCache& db) { EXPECT_FALSE(db.get_setting().has_value()); }},
        {"record row", [](SQLiteCache& db) { EXPECT_FALSE(db.search_record_one(1).has_value()); }},
        {"insert user", [](SQLiteCache& db) { EXPECT_FALSE(db.insert_user("138", "", "", 0)); }},
        {"minus score", [](SQLiteCache& db) { EXPECT_FALSE(db.minus_user_score(1, 5)); }},
        {"queue batch", [](SQLiteCache& db) {
             // A 500-row queue batch must still print only one error line in total.
             std::vector<DownRow> rows;
             for (int i = 0; i < 500; ++i) rows.push_back(down_row(i));
             EXPECT_FALSE(db.insert_down_and_tmp(rows));
         }},
        {"empty queue", [](SQLiteCache& db) { EXPECT_FALSE(db.empty_down()); }},
        {"update setting", [](SQLiteCache& db) { EXPECT_FALSE(db.update_setting(1, "").ok()); }},
        {"record ids", [](SQLiteCache& db) { EXPECT_FALSE(db.search_record({1, 2}).ok()); }},
        {"queue content", [](SQLiteCache& db) { EXPECT_FALSE(db.get_table_content("down").ok()); }},
        {"pending links", [](SQLiteCache& db) { EXPECT_FALSE(db.get_unparsed_pdd_jx().ok()); }},
    };
    return cases;
}

// Stdout is captured separately for each case, so each count of error lines covers only the
// operation that case ran.
void expect_each_error_printed_once(SQLiteCache& db) {
    for (const auto& c : error_cases()) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        c.check(db);
        EXPECT_EQ(error_lines(testing::internal::GetCapturedStdout()), 1);
    }
}

}  // namespace

TEST_F(StoreTest, AfterTablesVanishEachKindOfOperationFailsInItsOwnWay) {
    // Dropping every known table leaves a valid database on which each statement fails with a
    // missing-table error.
    for (const auto& t : SQLiteCache::table_specs()) raw(std::string("DROP TABLE ") + t.name);
    expect_each_error_printed_once(db);
}

TEST_F(StoreTest, AFileThatIsNotADatabaseFailsEveryOperation) {
    // The side files go first, so the store has only the main file to read, which is then filled
    // with 8192 bytes of 'x'.
    std::filesystem::remove(dir / "cache.db-wal");
    std::filesystem::remove(dir / "cache.db-shm");
    write_file(dir / "cache.db", std::string(8192, 'x'));
    expect_each_error_printed_once(db);

    testing::internal::CaptureStdout();
    auto r = db.search_down_repeat({7});
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(r.ok());
    // The Result carries SQLite's own message text unchanged.
    EXPECT_EQ(r.error(), "file is not a database");
}

// Each name that is not a known table fails and prints one error line. The record count of 1
// afterwards shows the DROP TABLE text never ran.
TEST_F(StoreTest, UnknownTableNameNeverReachesAStatement) {
    ASSERT_TRUE(db.insert_record({{1, "t", "1", "", "成功", "已完成"}}));
    testing::internal::CaptureStdout();
    EXPECT_EQ(db.search_record_count("record; DROP TABLE record"), 0);
    EXPECT_EQ(db.search_down_count("down WHERE 1=0 UNION SELECT 5"), 0);
    EXPECT_FALSE(db.get_table_content("sqlite_master").ok());
    EXPECT_EQ(error_lines(testing::internal::GetCapturedStdout()), 3);
    EXPECT_EQ(db.search_record_count("record"), 1);
}

// Two statements in one string, too few or too many bound values, and blank text are each refused
// with one error line. The final count shows neither DELETE in the two-statement case ran.
TEST_F(StoreTest, RunnerTakesExactlyOneStatementWithAllItsValues) {
    ASSERT_TRUE(db.insert_record({{1, "t", "1", "", "成功", "已完成"}}));
    struct Case { const char* sql; std::vector<DbValue> params; };
    const Case cases[] = {
        {"DELETE FROM down; DELETE FROM record", {}},
        {"DELETE FROM record WHERE rel_item_id = ?", {}},
        {"DELETE FROM record WHERE rel_item_id = ?", {1, 2}},
        {"   ", {}},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_FALSE(db._execute_query(c.sql, c.params, true).ok()) << c.sql;
        EXPECT_EQ(error_lines(testing::internal::GetCapturedStdout()), 1) << c.sql;
    }
    EXPECT_EQ(db.search_record_count("record"), 1);
}

TEST_F(StoreTest, ColumnTypesDecideHowValuesReadBack) {
    // An id given as text compares equal to the whole-number goods id, and a
    // price given as a number reads back as text.
    ASSERT_TRUE(db.insert_record({{"123", "title", 1234, "", "成功", "已完成"},
                                  {456, 7.5, "0", std::monostate{}, "失败", "已完成"}}));
    // Goods id 789 is absent, so only 123 and 456 come back, the first of them found even though
    // it was inserted as text.
    auto found = db.search_record({123, 456, 789});
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(*found, (std::vector<std::int64_t>{123, 456}));

    auto rows = db.get_table_content("record");
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 2u);
    // The row read back holds goods id 123 as an integer and price 1234 as the text "1234".
    EXPECT_EQ((*rows)[0], (DbRow{1, 123, "title", "1234", "", "成功", "已完成"}));
    EXPECT_EQ((*rows)[1][2], DbValue{"7.5"});
    EXPECT_EQ((*rows)[1][4], DbValue{});  // null stays null
    EXPECT_EQ(db.search_record_count("record", DbValue{"成功"}), 1);
    // search_record_one accepts the id as text and returns a row holding only the goods id.
    EXPECT_EQ(db.search_record_one("123"), (DbRow{123}));
    // db_text turns the integer goods id into the text "123".
    EXPECT_EQ(db_text((*rows)[0][1]), "123");
    // db_int does not parse text: the price at index 3 is stored as "1234", so no integer is read
    // from it.
    EXPECT_EQ(db_int((*rows)[0][3]), std::nullopt);
}

TEST_F(StoreTest, TableContentKeepsIdOrderAndHonoursTheLimit) {
    ASSERT_TRUE(db.insert_down({down_row(30), down_row(10), down_row(20)}));
    auto all = db.get_table_content("down");
    auto first_two = db.get_table_content("down", 2);
    ASSERT_TRUE(all.ok() && first_two.ok());
    ASSERT_EQ(all->size(), 3u);
    // Rows come back in id order, not goods-id order: goods 30, inserted first, holds id 1.
    EXPECT_EQ((*all)[0], (DbRow{1, 30, "goods", "130", "detail 30", 2, 8, 4}));
    EXPECT_EQ((*all)[2][0], DbValue{3});
    // A limit of 2 returns exactly the first two rows of the full list.
    EXPECT_EQ(*first_two, std::vector<DbRow>(all->begin(), all->begin() + 2));
}

TEST_F(StoreTest, CopyDownAfterEmptyDownRestoresTheQueueWithItsIds) {
    ASSERT_TRUE(db.insert_down_tmp({down_row(1), down_row(2), down_row(3)}));
    // down_tmp is left with ids 1 and 3.
    ASSERT_TRUE(db.del_down_tmp(2));  // leaves a gap in the ids
    // down gets ids 1 and 2 for goods 8 and 9, and removing id 1 leaves only id 2 before the queue
    // is emptied.
    ASSERT_TRUE(db.insert_down({down_row(8), down_row(9)}));
    ASSERT_TRUE(db.del_down(1));

    ASSERT_TRUE(db.empty_down());
    EXPECT_EQ(db.search_down_count("down"), 0);
    // copy_down copies the rows of down_tmp with their ids, so down matches it exactly, including
    // the gap: its second row holds id 3.
    ASSERT_TRUE(db.copy_down());
    auto down = db.get_table_content("down");
    auto tmp = db.get_table_content("down_tmp");
    ASSERT_TRUE(down.ok() && tmp.ok());
    EXPECT_EQ(*down, *tmp);
    ASSERT_EQ(down->size(), 2u);
    EXPECT_EQ((*down)[1][0], DbValue{3});

    // A second copy would clash on the ids: the write reports that it failed.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(db.copy_down());
    EXPECT_EQ(error_lines(testing::internal::GetCapturedStdout()), 1);
    // The failed copy leaves the two rows of down as they were.
    EXPECT_EQ(db.search_down_count("down"), 2);
}

TEST_F(StoreTest, SettingRowIsMadeOnceAndUpdatedOnlyWithWholeNumbers) {
    // No setting row exists until insert_setting makes one with id 1.
    EXPECT_FALSE(db.get_setting().has_value());
    ASSERT_TRUE(db.insert_setting(1, ""));
    EXPECT_EQ(db.get_setting(), (DbRow{1, 1, ""}));

    struct Case { DbValue mode; std::optional<std::int64_t> stored; };
    // Whole numbers are stored as they are. Reals are truncated toward zero, so 2.9 gives 2 and
    // -2.9 gives -2. Text with surrounding whitespace or a sign parses. Empty text, letters, a
    // fraction, an inner space, null and 1e300, which is beyond int64, are refused.
    const Case cases[] = {
        {4, 4}, {2.9, 2}, {-2.9, -2}, {" -3 ", -3}, {"+7", 7}, {"\t5\n", 5},
        {"abc", {}}, {"", {}}, {"1.5", {}}, {"1 2", {}}, {std::monostate{}, {}}, {1e300, {}},
    };
    // last is the mode the row should hold: a refused update keeps the previous value, starting
    // from the 1 given to insert_setting.
    std::int64_t last = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(db_text(c.mode));
        const std::string format = "fmt " + db_text(c.mode);
        const Status s = db.update_setting(c.mode, format);
        EXPECT_EQ(s.ok(), c.stored.has_value()) << s.error();
        if (c.stored) last = *c.stored;
        const auto row = db.get_setting();
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ((*row)[1], DbValue{last});
        // The format is written only together with an accepted mode, so after a refused update the
        // stored format differs from the new one.
        if (c.stored) EXPECT_EQ((*row)[2], DbValue{format});
        else EXPECT_NE((*row)[2], DbValue{format});
    }
}

TEST_F(StoreTest, UserRows) {
    ASSERT_TRUE(db.insert_user("138", "pw1", "", 100));
    // A second insert with the same username adds a row with id 2, and get_user still returns the
    // row with id 1.
    ASSERT_TRUE(db.insert_user("138", "pw2", "", 7));
    EXPECT_EQ(db.get_user("138"), (DbRow{1, "138", "pw1", "", 100, 0}));
    EXPECT_FALSE(db.get_user("139").has_value());

    // With a score given, the row keeps username 138 and takes the new password, token and score.
    // Without a score, the next call changes the username to 139 and keeps score 90.
    ASSERT_TRUE(db.update_user(1, "ignored", "pw3", "t", DbValue{90}));
    EXPECT_EQ(db.get_user("138"), (DbRow{1, "138", "pw3", "t", 90, 0}));
    ASSERT_TRUE(db.update_user(1, "139", "pw4", ""));
    EXPECT_EQ(db.get_user("139"), (DbRow{1, "139", "pw4", "", 90, 0}));

    ASSERT_TRUE(db.minus_user_score(1, 30));
    ASSERT_TRUE(db.update_user_coin(1, 12));
    ASSERT_TRUE(db.minus_user_coin(1, "5"));
    // The score is 90 - 30 = 60. The coin is set to 12, and then 5, passed as text, is taken off,
    // leaving 7.
    EXPECT_EQ(db.get_user("139"), (DbRow{1, "139", "pw4", "", 60, 7}));
    // No such row: nothing changes and nothing is reported.
    testing::internal::CaptureStdout();
    // An update of an id that does not exist returns true and prints nothing.
    EXPECT_TRUE(db.minus_user_score(999, 5));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(db.update_user_score(2, 0));
    // Row 2 is the second "138" insert; its score of 7 is now 0.
    EXPECT_EQ(db.get_table_content("user")->at(1), (DbRow{2, "138", "pw2", "", 0, 0}));
}

TEST_F(StoreTest, LinkTablesTrackPendingLinks) {
    using Insert = bool (SQLiteCache::*)(const std::vector<JxRow>&);
    using Pending = Result<std::vector<DbRow>> (SQLiteCache::*)();
    using Update = bool (SQLiteCache::*)(const DbValue&, const DbValue&);
    using Count = std::int64_t (SQLiteCache::*)();
    using Clear = bool (SQLiteCache::*)();
    using Search = Result<std::vector<std::int64_t>> (SQLiteCache::*)(const std::vector<std::int64_t>&);
    struct Twin { const char* table; Insert insert; Pending pending; Update update; Count count; Clear clear; Search search; };
    // Both link tables run the same steps through member pointers, so pdd_jx and tb_jx must behave
    // alike.
    const Twin twins[] = {
        {"pdd_jx", &SQLiteCache::insert_pdd_jx, &SQLiteCache::get_unparsed_pdd_jx, &SQLiteCache::update_pdd_jx_status,
         &SQLiteCache::get_unparsed_pdd_jx_count, &SQLiteCache::clear_unparsed_pdd_jx, &SQLiteCache::search_pdd_jx},
        {"tb_jx", &SQLiteCache::insert_tb_jx, &SQLiteCache::get_unparsed_tb_jx, &SQLiteCache::update_tb_jx_status,
         &SQLiteCache::get_unparsed_tb_jx_count, &SQLiteCache::clear_unparsed_tb_jx, &SQLiteCache::search_tb_jx},
    };
    for (const Twin& t : twins) {
        SCOPED_TRACE(t.table);
        // Goods 12 starts at status 1 and goods 13 is moved to status 2, leaving only 11 and 14
        // pending at status 0.
        ASSERT_TRUE((db.*t.insert)({{11, "u11", 0}, {"12", "u12", 1}, {13, "u13", 0}, {14, "u14", 0}}));
        ASSERT_TRUE((db.*t.update)(13, 2));
        auto pending = (db.*t.pending)();
        ASSERT_TRUE(pending.ok());
        EXPECT_EQ(*pending, (std::vector<DbRow>{{1, 11, "u11", 0}, {4, 14, "u14", 0}}));
        EXPECT_EQ((db.*t.count)(), 2);
        ASSERT_TRUE((db.*t.clear)());
        EXPECT_EQ((db.*t.count)(), 0);
        // Clearing removes only the pending rows: 12, inserted as text, and 13 are still found by
        // id.
        EXPECT_EQ(*(db.*t.search)({11, 12, 13, 14}), (std::vector<std::int64_t>{12, 13}));
    }
}

// Four threads each run 15 rounds of a 20-row queue batch, a record insert and a lookup, and not
// one of these calls may fail or print an error.
TEST_F(StoreTest, WritersOnSeveralThreadsAllSucceed) {
    constexpr int kThreads = 4, kRounds = 15, kRows = 20;
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    testing::internal::CaptureStdout();
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                std::vector<DownRow> rows;
                // Goods ids t*100000 + r*100 + i keep the rows of each thread and round distinct.
                for (int i = 0; i < kRows; ++i) rows.push_back(down_row(t * 100000 + r * 100 + i));
                if (!db.insert_down_and_tmp(rows)) ++failures[t];
                if (!db.insert_record({{t, "", "0", "", "成功", "已完成"}})) ++failures[t];
                if (!db.search_down_repeat({t * 100000}).ok()) ++failures[t];
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(error_lines(testing::internal::GetCapturedStdout()), 0);
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
    // Each queue table must hold 4*15*20 = 1200 rows, and record must hold 4*15 = 60 rows.
    EXPECT_EQ(db.search_down_count("down"), kThreads * kRounds * kRows);
    EXPECT_EQ(db.search_down_count("down_tmp"), kThreads * kRounds * kRows);
    EXPECT_EQ(db.search_record_count("record"), kThreads * kRounds);
}

TEST_F(StoreTest, DelCacheEmptiesQueueAndRecords) {
    ASSERT_TRUE(db.insert_down({down_row(1)}));
    ASSERT_TRUE(db.insert_down_tmp({down_row(1)}));
    ASSERT_TRUE(db.insert_record({{1, "", "0", "", "成功", "已完成"}}));
    ASSERT_TRUE(db.del_cache());
    EXPECT_EQ(db.search_down_count("down"), 0);
    EXPECT_EQ(db.search_record_count("record"), 0);
    // del_cache empties down and record but leaves the row in down_tmp.
    EXPECT_EQ(db.search_down_count("down_tmp"), 1);
}

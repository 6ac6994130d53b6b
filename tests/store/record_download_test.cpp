// A finished download's two writes go together or not at all, one goods or a
// group of them; a queued row without a goods id leaves by its row id.
#include <gtest/gtest.h>

#include "store/sqlite_cache.h"
#include "temp_dir.h"

namespace {

// The trigger aborts every delete from down_tmp, so the second write of record_download fails
// after its record insert. The record count of 0 that follows shows both writes share one
// transaction.
TEST(RecordDownload, RecordRowAndQueueCopyChangeTogether) {
    TempDir dir;
    SQLiteCache db(dir / "cache.db");
    for (const auto& t : SQLiteCache::table_specs()) ASSERT_TRUE(db.create_table(t.name, t.create_sql));
    ASSERT_TRUE(db.insert_down_tmp({DownRow{std::int64_t{7}, std::string("a"), std::string("1"), std::string("d"),
                                            std::int64_t{1}, std::int64_t{2}, std::int64_t{3}}}));
    // Goods id 7 matches the queued row, so a successful call moves this download out of down_tmp
    // and into record.
    const RecordRow done{std::int64_t{7}, std::string("a"), std::string("1"), std::string("/dl"), std::string("成功"),
                         std::string("已完成")};

    // RAISE(ABORT) fails only the delete step, with the message 'disk full', and leaves the table
    // and its row in place.
    db._execute_query("CREATE TRIGGER keep BEFORE DELETE ON down_tmp BEGIN SELECT RAISE(ABORT, 'disk full'); END", {},
                      true);
    // The failed call prints an error line, and capturing stdout keeps that line out of the test
    // log.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(db.record_download(done, std::int64_t{7}));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(db.search_record_count("record"), 0);
    EXPECT_EQ(db.search_down_count("down_tmp"), 1);

    db._execute_query("DROP TRIGGER keep", {}, true);
    // With the trigger dropped, the same call succeeds: record gains one row with the given
    // status, and the queue is left empty.
    EXPECT_TRUE(db.record_download(done, std::int64_t{7}));
    EXPECT_EQ(db.search_record_count("record", std::string("成功")), 1);
    EXPECT_EQ(db.search_down_count("down_tmp"), 0);
}

// Goods 7 must leave the queue by its goods id. The entry with no goods id must leave by row id 2
// alone, so rows 3 and 4 stay.
TEST(RecordDownloads, GroupGoesTogetherAndNullGoodsIdsLeaveByRowId) {
    TempDir dir;
    SQLiteCache db(dir / "cache.db");
    for (const auto& t : SQLiteCache::table_specs()) ASSERT_TRUE(db.create_table(t.name, t.create_sql));
    auto row = [](DbValue goods) {
        return DownRow{goods, std::string("a"), std::string("1"), std::string("d"), std::int64_t{1}, std::int64_t{2},
                       std::int64_t{3}};
    };
    // Row ids 1 to 4: goods 7, no goods id twice, goods 8.
    ASSERT_TRUE(db.insert_down_tmp({row(std::int64_t{7}), row({}), row({}), row(std::int64_t{8})}));
    // Each entry carries three things: the record row to insert, the goods id to delete by, and
    // the row id used when that goods id is empty.
    auto finished = [](DbValue goods, std::int64_t row_id, const char* status) {
        return SQLiteCache::FinishedDownload{
            RecordRow{goods, std::string("a"), std::string("1"), std::string(), std::string(status),
                      std::string("已完成")},
            goods, std::int64_t{row_id}};
    };
    const std::vector<SQLiteCache::FinishedDownload> group{finished(std::int64_t{7}, 1, "成功"),
                                                           finished({}, 2, "失败")};

    // The trigger fires only for row id 2. The first download's writes succeed, but the second's
    // delete fails, so the whole group must roll back, leaving no records and all four queue rows.
    db._execute_query("CREATE TRIGGER keep BEFORE DELETE ON down_tmp WHEN old.id = 2 BEGIN "
                      "SELECT RAISE(ABORT, 'disk full'); END",
                      {}, true);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(db.record_downloads(group));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(db.search_record_count("record"), 0);
    EXPECT_EQ(db.search_down_count("down_tmp"), 4);

    db._execute_query("DROP TRIGGER keep", {}, true);
    ASSERT_TRUE(db.record_downloads(group));
    EXPECT_EQ(db.search_record_count("record"), 2);
    // A delete by goods id for the empty entry would also remove row 3, or would leave row 2. Only
    // a delete by row id leaves exactly rows 3 and 4.
    const auto left = db.get_table_content("down_tmp");
    ASSERT_TRUE(left.ok());
    ASSERT_EQ(left->size(), 2u);   // the other row without a goods id, and goods 8
    EXPECT_EQ(db_int((*left)[0][0]), 3);
    EXPECT_EQ(db_int((*left)[1][0]), 4);
}

// The database and its -wal and -shm side files are deleted while the store still holds a
// connection. Later calls must see the new, empty state rather than the old data.
TEST(StoreConnections, FileRemovedAndMadeAgainIsSeenAsNew) {
    TempDir dir;
    SQLiteCache db(dir / "cache.db");
    for (const auto& t : SQLiteCache::table_specs()) ASSERT_TRUE(db.create_table(t.name, t.create_sql));
    ASSERT_TRUE(db.insert_record({{1, "t", "1", "", "成功", "已完成"}}));
    ASSERT_EQ(db.search_record_count("record"), 1);
    for (const char* f : {"cache.db", "cache.db-wal", "cache.db-shm"}) std::filesystem::remove(dir / f);

    // The thread's kept connection must not go on with the removed file.
    testing::internal::CaptureStdout();
    // The replacement file has no tables, so the count falls back to 0 with an error line, and
    // table_exists reports false.
    EXPECT_EQ(db.search_record_count("record"), 0);
    EXPECT_FALSE(db.table_exists("record"));
    testing::internal::GetCapturedStdout();
    for (const auto& t : SQLiteCache::table_specs()) ASSERT_TRUE(db.create_table(t.name, t.create_sql));
    EXPECT_EQ(db.search_record_count("record"), 0);
    // The -wal file appears only if the connection to the newly made file turned on write-ahead
    // logging.
    EXPECT_TRUE(std::filesystem::exists(dir / "cache.db-wal")) << "the new file was not set up for its log";
}

}  // namespace

// A finished download's two writes go together or not at all.
#include <gtest/gtest.h>

#include "store/sqlite_cache.h"
#include "temp_dir.h"

namespace {

TEST(RecordDownload, RecordRowAndQueueCopyChangeTogether) {
    TempDir dir;
    SQLiteCache db(dir / "cache.db");
    for (const auto& t : SQLiteCache::table_specs()) ASSERT_TRUE(db.create_table(t.name, t.create_sql));
    ASSERT_TRUE(db.insert_down_tmp({DownRow{std::int64_t{7}, std::string("a"), std::string("1"), std::string("d"),
                                            std::int64_t{1}, std::int64_t{2}, std::int64_t{3}}}));
    const RecordRow done{std::int64_t{7}, std::string("a"), std::string("1"), std::string("/dl"), std::string("成功"),
                         std::string("已完成")};

    db._execute_query("CREATE TRIGGER keep BEFORE DELETE ON down_tmp BEGIN SELECT RAISE(ABORT, 'disk full'); END", {},
                      true);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(db.record_download(done, std::int64_t{7}));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(db.search_record_count("record"), 0);
    EXPECT_EQ(db.search_down_count("down_tmp"), 1);

    db._execute_query("DROP TRIGGER keep", {}, true);
    EXPECT_TRUE(db.record_download(done, std::int64_t{7}));
    EXPECT_EQ(db.search_record_count("record", std::string("成功")), 1);
    EXPECT_EQ(db.search_down_count("down_tmp"), 0);
}

}  // namespace

// The balance figures of the profile load: only whole numbers reach the
// header and the user row, as for a top-up.
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

#include "common/icon_label.h"
#include "settings_fixture.h"
#include "startup/shell_pages.h"
#include "startup/shell_screen.h"
#include "store/kv_cache.h"
#include "store/sqlite_cache.h"
#include "temp_dir.h"
#include "test_server.h"

namespace {

std::vector<PageSpec> empty_pages() {
    std::vector<PageSpec> pages = shell_pages();
    for (auto& s : pages) s.make = [](QWidget* c, PageController* p) -> Page* { return new Page(c, p); };
    return pages;
}

TEST(ShellFigures, OnlyWholeNumbersReachTheHeaderAndTheRow) {
    struct Case {
        const char* score;   // JSON values as the reply carries them
        const char* coin;
        const char* score_label;
        const char* coin_label;
        std::int64_t stored_score, stored_coin;   // the row held 7 and 3
    };
    const Case cases[] = {
        {R"("320")", R"("15")", "积分:320", "钻石:15", 320, 15},
        {R"(" 320 ")", "15", "积分:320", "钻石:15", 320, 15},   // blanks around, a number
        {"15.9", R"("-2")", "积分:15", "钻石:-2", 15, -2},      // a number is cut to its whole part
        // Anything else ends the load where it is read; what came before stays.
        {R"("12.5")", R"("15")", "积分:0", "钻石:0", 7, 3},
        {R"("1e3")", R"("15")", "积分:0", "钻石:0", 7, 3},
        {R"("")", R"("15")", "积分:0", "钻石:0", 7, 3},
        {"null", R"("15")", "积分:0", "钻石:0", 7, 3},
        {R"("320")", R"("abc")", "积分:320", "钻石:0", 7, 3},
        {R"("320")", R"({"n":1})", "积分:320", "钻石:0", 7, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.score) + " / " + c.coin);
        TempDir dir;
        ScopedWorkdir workdir(dir.path());
        SQLiteCache db;
        for (const auto& table : SQLiteCache::table_specs()) db.create_table(table.name, table.create_sql);
        add_user_columns_if_not_exist(db);
        db.insert_user("13800000000", "x", "", std::int64_t{7});
        db.update_user_coin(std::int64_t{1}, std::int64_t{3});
        ASSERT_TRUE(KvCache::open("my_cache")->set("user_id", 1).ok());

        TestServer server;
        std::atomic<bool> served{false};
        const std::string body = std::string(R"({"code":"0","data":{"data":{"score":)") + c.score + R"(,"coin":)" +
                                 c.coin + R"(,"phone":"13800000000"}}})";
        server.server().Get("/api/user/profile", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "application/json");
            served = true;
        });
        server.start();
        install_test_settings(server.base());

        testing::internal::CaptureStdout();
        auto w = std::make_unique<ShellScreen>(empty_pages());
        ASSERT_TRUE(QTest::qWaitFor([&] { return served.load(); }, 10000));
        const bool whole = c.stored_score != 7;
        if (whole) EXPECT_TRUE(QTest::qWaitFor([&] { return w->user->text() == "13800000000"; }, 5000));
        else QTest::qWait(300);
        EXPECT_EQ(w->score->text().toStdString(), c.score_label);
        EXPECT_EQ(w->score1->text().toStdString(), c.coin_label);
        w.reset();   // waits for the profile load to end
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("Error fetching data: ") != std::string::npos, !whole) << out;

        const DbRow row = db.get_user("13800000000").value();
        // Stored as whole numbers, never as texts or fractions.
        ASSERT_TRUE(std::holds_alternative<std::int64_t>(row[4]));
        ASSERT_TRUE(std::holds_alternative<std::int64_t>(row[5]));
        EXPECT_EQ(std::get<std::int64_t>(row[4]), c.stored_score);
        EXPECT_EQ(std::get<std::int64_t>(row[5]), c.stored_coin);
    }
}

}  // namespace

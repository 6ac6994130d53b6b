// Catalogue searches against a server that answers what each case needs:
// other codes, odd goods, unreadable replies, refusals and no service.
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>

#include <utility>

#include <gtest/gtest.h>

#include "catalog/card_frame.h"
#include "catalog/catalog_screen.h"
#include "common/workers.h"
#include "dialog_recorder.h"
#include "standin_service.h"
#include "store/settings.h"
#include "temp_dir.h"
#include "test_server.h"

namespace {

TEST(CatalogReplies, OtherCodesStillShowGoodsAndAnOfflineSearchSaysSo) {
    TempDir dir;
    ScopedWorkdir wd(dir.path());
    auto& recorder = DialogRecorder::install();
    TestServer server;
    std::string body =
        R"({"code":"7","data":{"data":[{"relItemId":5,"title":"t","price":100,"sales":1,"addTime":0,"detail":""}]}})";
    server.server().Get("/api/api/search", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/json");
    });
    server.start();
    standin::StandinService stand;
    auto settings = stand.program_settings();
    settings["api"] = server.base();
    ASSERT_TRUE(Settings::install(settings).ok());
    {
        QWidget host;
        CatalogScreen s(&host, nullptr);
        bool done = false;
        QObject::connect(&s, &CatalogScreen::search_finished, [&] { done = true; });
        s.perform_search();
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
        ASSERT_EQ(s.data.size(), 1u);
        EXPECT_EQ(s.all_item_frames.size(), 1u);

        // A goods the card cannot show ends the run; the cards before it stay
        // and still take clicks.
        body = R"({"code":"0","data":{"data":[)"
               R"({"relItemId":5,"title":"a","price":100,"sales":1,"addTime":0,"detail":""},)"
               R"({"relItemId":6,"title":"b","price":200,"sales":1,"addTime":0,"detail":""},)"
               R"({"relItemId":7,"title":"c","price":"abc","sales":1,"addTime":0,"detail":""}]}})";
        done = false;
        s.perform_search();
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
        ASSERT_EQ(s.all_item_frames.size(), 2u);
        ASSERT_EQ(s.data.size(), 2u);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), QPointF(3, 3), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(s.all_item_frames[1]->findChildren<QLabel*>().at(0), &press);
        ASSERT_EQ(s.selected_data.size(), 1u);
        EXPECT_EQ(s.selected_data[0].raw["relItemId"], 6);
        delete s.new_window.data();

        EXPECT_EQ(recorder.count(), 0u);

        // No service: a box says so, in Chinese, and the page on show stays.
        server.stop();
        done = false;
        s.perform_search();
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
        EXPECT_EQ(s.data.size(), 2u);
        EXPECT_EQ(s.all_item_frames.size(), 2u);
        const auto boxes = recorder.taken();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "错误提示");
        EXPECT_EQ(boxes[0].text.rfind("搜索失败：无法连接服务器（", 0), 0u) << boxes[0].text;
        EXPECT_EQ(s.is_loading, 0);
    }
    EXPECT_TRUE(QTest::qWaitFor([] { return workers::running_detached() == 0; }, 20000));
    QApplication::processEvents();
}

// One odd goods (a title cut mid-emoji, a number beyond the double range or
// beyond 64 bits) does not empty the page; a reply that cannot be read or a
// refusal leaves the cards on show working and says so.
TEST(CatalogReplies, OddGoodsShowAndFailedRepliesLeaveWorkingCards) {
    TempDir dir;
    ScopedWorkdir wd(dir.path());
    auto& recorder = DialogRecorder::install();
    TestServer server;
    std::string body = R"({"code":"0","total":1e400,"data":{"data":[)"
                       R"({"relItemId":5,"title":"\u8fde\ud83d","price":100,"sales":1e400,"addTime":0,"detail":""},)"
                       R"({"relItemId":6,"title":"b","price":200,"sales":123456789012345678901234567890,)"
                       R"("addTime":0,"detail":"","pddThirdId":123456789012345678901234567890}]}})";
    server.server().Get("/api/api/search", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/json");
    });
    server.start();
    standin::StandinService stand;
    auto settings = stand.program_settings();
    settings["api"] = server.base();
    ASSERT_TRUE(Settings::install(settings).ok());
    {
        QWidget host;
        CatalogScreen s(&host, nullptr);
        bool done = false;
        QObject::connect(&s, &CatalogScreen::search_finished, [&] { done = true; });
        const auto search = [&] {
            done = false;
            s.perform_search();
            return QTest::qWaitFor([&] { return done; }, 10000);
        };
        ASSERT_TRUE(search());
        ASSERT_EQ(s.data.size(), 2u);
        ASSERT_EQ(s.all_item_frames.size(), 2u);

        // Unreadable replies and a refusal: each says so in a box, and the
        // cards on show stay working.
        const std::pair<const char*, const char*> failures[] = {
            {"[1, 2]", "搜索失败：服务器回复无法读取（"},
            {R"({"code":"0","data":[]})", "搜索失败：服务器回复无法读取（"},
            {R"({"data":{"data":{}}})", "搜索失败：服务器回复无法读取（"},
            {R"({"code":"0","data":{"data":[{"relItemId":5,)", "搜索失败：服务器回复无法读取（HTTP 200）"},
            {R"({"code":"401","message":"登录已过期"})", "搜索失败：服务器拒绝了搜索：登录已过期"},
        };
        for (const auto& [failed, words] : failures) {
            SCOPED_TRACE(failed);
            body = failed;
            ASSERT_TRUE(search());
            ASSERT_EQ(s.all_item_frames.size(), 2u);
            ASSERT_EQ(s.data.size(), 2u);
            const auto boxes = recorder.taken();
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text.rfind(words, 0), 0u) << boxes[0].text;
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), QPointF(3, 3), Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier);
            QApplication::sendEvent(s.all_item_frames[1]->findChildren<QLabel*>().at(0), &press);
            ASSERT_EQ(s.selected_data.size(), 1u);
            EXPECT_EQ(s.selected_data[0].raw["relItemId"], 6);
            delete s.new_window.data();
        }

        body = R"({"code":"0","data":{"data":[]}})";   // a page without goods is no failure
        ASSERT_TRUE(search());
        EXPECT_TRUE(s.data.empty());
        EXPECT_TRUE(s.all_item_frames.empty());
        EXPECT_EQ(recorder.count(), 0u);
    }
    EXPECT_TRUE(QTest::qWaitFor([] { return workers::running_detached() == 0; }, 20000));
    QApplication::processEvents();
}

}  // namespace

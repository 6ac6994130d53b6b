// Catalogue searches against a server that answers what each case needs:
// other codes, odd goods, lone surrogates in shown fields and ids,
// unreadable replies, refusals and no service.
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
#include "loading_boxes.h"
#include "standin_service.h"
#include "store/settings.h"
#include "temp_dir.h"
#include "test_server.h"

namespace {

// A catalogue page's searches go to a local server that answers `body`,
// which a test may change between searches.
struct SearchServer {
    TempDir dir;
    ScopedWorkdir wd{dir.path()};
    DialogRecorder& recorder = DialogRecorder::install();
    TestServer server;
    standin::StandinService stand;
    std::string body;
    explicit SearchServer(std::string first) : body(std::move(first)) {
        server.server().Get("/api/api/search", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "application/json");
        });
        server.start();
        auto settings = stand.program_settings();
        settings["api"] = server.base();
        EXPECT_TRUE(Settings::install(settings).ok());
    }
};

bool search_once(CatalogScreen& s) {
    bool done = false;
    const auto c = QObject::connect(&s, &CatalogScreen::search_finished, [&] { done = true; });
    s.perform_search();
    const bool ended = QTest::qWaitFor([&] { return done; }, 10000);
    QObject::disconnect(c);
    return ended;
}

TEST(CatalogReplies, OtherCodesStillShowGoodsAndAnOfflineSearchSaysSo) {
    SearchServer site(R"({"code":"7","data":{"data":[{"relItemId":5,"title":"t","price":100,"sales":1,"addTime":0,"detail":""}]}})");
    auto& recorder = site.recorder;
    std::string& body = site.body;
    TestServer& server = site.server;
    {
        QWidget host;
        CatalogScreen s(&host, nullptr);
        ASSERT_TRUE(search_once(s));
        ASSERT_EQ(s.data.size(), 1u);
        EXPECT_EQ(s.all_item_frames.size(), 1u);

        // A goods the card cannot show ends the run; the cards before it stay
        // and still take clicks.
        body = R"({"code":"0","data":{"data":[)"
               R"({"relItemId":5,"title":"a","price":100,"sales":1,"addTime":0,"detail":""},)"
               R"({"relItemId":6,"title":"b","price":200,"sales":1,"addTime":0,"detail":""},)"
               R"({"relItemId":7,"title":"c","price":"abc","sales":1,"addTime":0,"detail":""}]}})";
        ASSERT_TRUE(search_once(s));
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
        ASSERT_TRUE(search_once(s));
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
    SearchServer site(R"({"code":"0","total":1e400,"data":{"data":[)"
                      R"({"relItemId":5,"title":"\u8fde\ud83d","price":100,"sales":1e400,"addTime":0,"detail":""},)"
                      R"({"relItemId":6,"title":"b","price":200,"sales":123456789012345678901234567890,)"
                      R"("addTime":0,"detail":"","pddThirdId":123456789012345678901234567890}]}})");
    auto& recorder = site.recorder;
    std::string& body = site.body;
    {
        QWidget host;
        CatalogScreen s(&host, nullptr);
        const auto search = [&] { return search_once(s); };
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

bool shows(const QWidget* card, const QString& text) {
    for (const QLabel* label : card->findChildren<QLabel*>())
        if (label->text() == text) return true;
    return false;
}

TEST(CatalogOutsideText, LoneSurrogatesNeitherEndTheProgramNorLockThePage) {
    const std::string shown_goods =
        R"({"relItemId":"\ud800x","title":"\udc00\u88d9","price":100,"sales":1,"addTime":0,"detail":""})";
    SearchServer site(R"({"code":"0","data":{"data":[)" + shown_goods +
                      R"(,{"relItemId":6,"title":"b","price":"\udc00","sales":1,"addTime":0,"detail":""}]}})");
    auto& recorder = site.recorder;
    std::string& body = site.body;
    {
        QWidget host;
        CatalogScreen s(&host, nullptr);
        const auto search = [&] { return search_once(s); };
        // The first goods shows with U+FFFD; the unreadable price ends the run there.
        ASSERT_TRUE(search());
        ASSERT_EQ(s.all_item_frames.size(), 1u);
        ASSERT_EQ(s.data.size(), 1u);
        EXPECT_TRUE(shows(s.all_item_frames[0], QString::fromUtf8("\ufffd\u88d9")));
        EXPECT_TRUE(shows(s.all_item_frames[0], QString::fromUtf8("ID:\ufffdx")));

        body = R"({"code":"0","data":{"data":[{"relItemId":5,"title":"a","price":1,"addTime":"\udc00"}]}})";
        ASSERT_TRUE(search());
        EXPECT_TRUE(s.all_item_frames.empty());

        // "下载" of an id that names no goods file ends the press: the box
        // goes, the page takes input again and the main window may close.
        body = R"({"code":"0","data":{"data":[)" + shown_goods + "]}}";
        ASSERT_TRUE(search());
        s.select_all();
        ASSERT_EQ(s.selected_data.size(), 1u);
        bool pressed = false;
        QObject::connect(&s, &CatalogScreen::down_finished, [&] { pressed = true; });
        s.down();
        ASSERT_TRUE(QTest::qWaitFor([&] { return pressed; }, 10000));
        EXPECT_TRUE(s.isEnabled());
        EXPECT_EQ(s.close_wait(), CloseWait::Done);
        EXPECT_TRUE(loading_boxes().empty());
        ASSERT_EQ(recorder.count(), 1u);
    }
    EXPECT_TRUE(QTest::qWaitFor([] { return workers::running_detached() == 0; }, 20000));
    QApplication::processEvents();
}

}  // namespace

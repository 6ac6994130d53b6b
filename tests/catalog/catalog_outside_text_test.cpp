// A search reply whose goods hold lone surrogate escapes in the fields the
// cards show and the queue files, against a local test server.
#include <QApplication>
#include <QLabel>
#include <QTest>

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

bool shows(const QWidget* card, const QString& text) {
    for (const QLabel* label : card->findChildren<QLabel*>())
        if (label->text() == text) return true;
    return false;
}

TEST(CatalogOutsideText, LoneSurrogatesNeitherEndTheProgramNorLockThePage) {
    TempDir dir;
    ScopedWorkdir wd(dir.path());
    auto& recorder = DialogRecorder::install();
    TestServer server;
    const std::string shown_goods =
        R"({"relItemId":"\ud800x","title":"\udc00\u88d9","price":100,"sales":1,"addTime":0,"detail":""})";
    std::string body = R"({"code":"0","data":{"data":[)" + shown_goods +
                       R"(,{"relItemId":6,"title":"b","price":"\udc00","sales":1,"addTime":0,"detail":""}]}})";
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

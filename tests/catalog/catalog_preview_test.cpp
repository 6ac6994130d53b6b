// The picture preview of a selected goods on a screen smaller than its size.
#include <QApplication>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "catalog/catalog_screen.h"
#include "common/codec.h"
#include "common/json_text.h"
#include "common/workers.h"
#include "owned_window.h"
#include "settings_fixture.h"
#include "temp_dir.h"
#include "test_server.h"

namespace {

// A goods whose record lists `count` pictures (nobody serves them).
GoodsItem goods_with_pictures(int count) {
    nlohmann::ordered_json gallery = nlohmann::ordered_json::array();
    const std::string base = "http://127.0.0.1:" + std::to_string(closed_port()) + "/p";
    for (int i = 0; i < count; ++i) gallery.push_back(base + std::to_string(i) + ".jpg");
    const nlohmann::ordered_json record = {{"goods", {{"goods_name", "t"}, {"gallery", gallery}}}};
    GoodsItem goods;
    goods.raw = {{"relItemId", 1},
                 {"title", "t"},
                 {"price", 100},
                 {"detail", codec::base64_encode(codec::gzip_compress(json_text::compact_ascii(record), 0))}};
    return goods;
}

TEST(CatalogPreview, WindowStaysInsideTheScreensAvailableArea) {
    TempDir dir;
    ScopedWorkdir cwd(dir.path());
    install_test_settings("http://127.0.0.1:" + std::to_string(closed_port()) + "/");
    {
        QWidget host;
        CatalogScreen screen(&host, nullptr);
        host.resize(700, 500);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));

        screen.open_new_window(goods_with_pictures(4));
        QWidget* window = screen.new_window;
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // A window of the main window, so a click there does not bury it.
        EXPECT_TRUE(owned_window(window, &host));
        const QRect available = window->screen()->availableGeometry();
        const QRect wanted(120, 60, 400, 950);
        if (available.contains(wanted)) {
            EXPECT_EQ(window->geometry(), wanted);
        } else {
            // Too short for it: inside the area, as wide as asked, as high as the area allows.
            EXPECT_TRUE(available.contains(window->frameGeometry()))
                << window->frameGeometry().y() << "+" << window->frameGeometry().height();
            EXPECT_EQ(window->width(), std::min(400, available.width()));
            EXPECT_EQ(window->frameGeometry().height(), std::min(950, available.height()));
            // Every picture can still be reached.
            auto* area = window->findChild<QScrollArea*>();
            ASSERT_TRUE(area);
            QApplication::processEvents();
            EXPECT_GE(area->verticalScrollBar()->maximum(), area->widget()->height() - area->viewport()->height());
            EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
        }
        delete window;

        // Esc closes it.
        screen.open_new_window(goods_with_pictures(1));
        QPointer<QWidget> again = screen.new_window;
        ASSERT_TRUE(again);
        again->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(again));
        QTest::keyClick(again, Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([&] { return again.isNull(); }, 2000));
    }
    EXPECT_TRUE(QTest::qWaitFor([] { return workers::running_detached() == 0; }, 20000));
}

}  // namespace

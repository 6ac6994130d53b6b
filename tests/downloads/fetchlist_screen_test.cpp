// The download list page offscreen: Start/Stop, counters, lazy rows, wheel, clicks.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include "common/paths.h"
#include "dialog_recorder.h"
#include "downloads/fetchlist_screen.h"
#include "fetchlist_fixture.h"
#include "platform/reveal_file.h"

namespace fs = std::filesystem;
using namespace fetchlist_test;

namespace {

class FetchlistScreenTest : public ::testing::Test {
protected:
    // Each call builds a fresh host and page, shows them and calls display(). This lets visibility
    // checks on the row labels hold.
    FetchlistScreen& open() {
        host = std::make_unique<QWidget>();
        screen = std::make_unique<FetchlistScreen>(host.get(), nullptr);
        // A shorter list than the program's, so that 30 rows overflow it.
        screen->canvas->setMinimumHeight(300);
        host->resize(1400, 500);
        screen->resize(1400, 500);
        host->show();
        screen->display();
        return *screen;
    }
    void TearDown() override {
        screen.reset();
        // Clearing the reveal stub keeps one test's handler from reaching the next test.
        platform::set_reveal_handler_for_tests({});
    }
    // The connection is dropped after the wait because the lambda holds the local flag by
    // reference; a later run_ended would otherwise write into a dead frame.
    void start_and_wait() {
        bool ended = false;
        auto c = QObject::connect(screen.get(), &FetchlistScreen::run_ended, [&] { ended = true; });
        QTest::mouseClick(screen->run_btn, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 20000));
        QObject::disconnect(c);
    }
    // Column 4 of a row holds its status, column 3 its folder and column 2 its price.
    QString status(int row) const { return screen->labels[row][4]->text(); }

    Workspace ws;
    std::unique_ptr<QWidget> host;
    std::unique_ptr<FetchlistScreen> screen;
};

TEST_F(FetchlistScreenTest, EmptyQueueStartsNothing) {
    open();
    QTest::mouseClick(screen->run_btn, Qt::LeftButton);
    EXPECT_EQ(screen->run_btn->text(), "开始下载");
    EXPECT_FALSE(screen->run_active());
    EXPECT_EQ(screen->loaded_rows, 0);
    // With nothing queued, pressing the button starts no run, builds no rows and never makes the
    // download folder.
    EXPECT_FALSE(fs::exists(ws.download()));
}

TEST_F(FetchlistScreenTest, TwoFailuresAndThreeSuccessesMoveCountersByThree) {
    std::vector<DownRow> rows;
    // Even ids get "QUJD=", which fails to decode, so goods 1, 3 and 5 are written while 2 and 4
    // fail. Waiting drops from 5 to 2 and completed rises to 3.
    for (int i = 1; i <= 5; ++i) rows.push_back(queued(i, i % 2 == 0 ? std::string("QUJD=") : pack(shape1("t"))));
    ws.queue(rows);
    open();
    EXPECT_EQ(screen->wait_btn->text(), "下载中:5");
    EXPECT_EQ(screen->complete_btn->text(), "已完成:0");
    start_and_wait();
    EXPECT_EQ(screen->wait_btn->text(), "下载中:2");
    EXPECT_EQ(screen->complete_btn->text(), "已完成:3");
    EXPECT_EQ(screen->run_btn->text(), "开始下载");
    const QString folder = QString::fromStdString(fetchlist::path_text(ws.download() / "默认"));
    for (int i = 0; i < 5; ++i) {
        const bool ok = i % 2 == 0;
        EXPECT_EQ(status(i), ok ? "完成" : "失败") << i;
        // A failed row shows an empty folder, and a written row shows the default folder's text.
        EXPECT_EQ(screen->labels[i][3]->text(), ok ? folder : QString()) << i;
    }
    EXPECT_EQ(screen->labels[0][2]->text(), "12.5");
}

TEST_F(FetchlistScreenTest, RowsAreBuiltThirtyAtATimeByTheWheelAnywhere) {
    std::vector<DownRow> rows;
    for (int i = 1; i <= 45; ++i) rows.push_back(queued(i, pack(shape1("t"))));
    ws.queue(rows);
    open();
    start_and_wait();
    // After the run, only the first 30 of the 45 rows are built.
    EXPECT_EQ(screen->loaded_rows, 30);
    EXPECT_TRUE(screen->labels[29][0]->isVisible());
    // The wheel over another window of the program scrolls the list too.
    QWidget other;
    other.resize(200, 200);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    // Each notch of -120 is a scroll down sent to the other window. The loop stops once all 45
    // rows are built, or after 200 turns.
    for (int turn = 0; turn < 200 && screen->loaded_rows < 45; ++turn) {
        QWheelEvent wheel(QPointF(50, 50), QPointF(50, 50), {}, QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(other.windowHandle(), &wheel);
    }
    ASSERT_EQ(screen->loaded_rows, 45);
    // Handled before they were shown, they come up with their outcome.
    EXPECT_EQ(status(44), "完成");
    EXPECT_FALSE(screen->labels[44][3]->text().isEmpty());
}

TEST_F(FetchlistScreenTest, ClickOnPathRevealsTheGoodsFile) {
    DialogRecorder* recorder = &DialogRecorder::install();
    ws.queue({queued(42, pack(shape1("t")))});
    open();
    std::vector<fs::path> revealed;
    // The stub records the path and reports success, so no dialog should appear.
    platform::set_reveal_handler_for_tests([&](const fs::path& p) { revealed.push_back(p); return true; });
    start_and_wait();
    QTest::mouseClick(screen->labels[0][3], Qt::LeftButton);
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed[0], ws.download() / "默认" / "42.txt");
    EXPECT_TRUE(fs::exists(revealed[0]));
    EXPECT_EQ(recorder->count(), 0u);

    // No file manager to show it: a box says where the file is.
    platform::set_reveal_handler_for_tests([](const fs::path&) { return false; });
    QTest::mouseClick(screen->labels[0][3], Qt::LeftButton);
    const auto boxes = recorder->taken();
    ASSERT_EQ(boxes.size(), 1u);
    // rfind at position 0 checks that the text begins with the phrase; find checks that it names
    // the file's path.
    EXPECT_EQ(boxes[0].text.rfind("无法打开文件管理器。", 0), 0u) << boxes[0].text;
    EXPECT_NE(boxes[0].text.find(path_text(revealed[0])), std::string::npos) << boxes[0].text;
}

// Start stays disabled until the stopped run's consumer has ended, so the
// second run neither shares rows nor counts anything twice.
TEST_F(FetchlistScreenTest, StopThenStartAgainHandlesEveryGoodsOnce) {
    std::vector<DownRow> rows;
    for (int i = 1; i <= 300; ++i) rows.push_back(queued(i, pack(shape1("t"))));
    ws.queue(rows);
    open();
    bool ended = false;
    QObject::connect(screen.get(), &FetchlistScreen::run_ended, [&] { ended = true; });
    QTest::mouseClick(screen->run_btn, Qt::LeftButton);
    EXPECT_EQ(screen->run_btn->text(), "停止");
    screen->shutdown();   // as closing the main window does: the same as Stop
    EXPECT_EQ(screen->run_btn->text(), "开始下载");
    // The button stays disabled until run_ended, so a second run cannot overlap the consumer of
    // the stopped one.
    EXPECT_FALSE(screen->run_btn->isEnabled());
    screen->queue_run();  // ignored while the consumer still writes
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 20000));
    EXPECT_TRUE(screen->run_btn->isEnabled());
    // The completed counter matches the rows recorded so far, and exactly those goods have left
    // down.
    const std::int64_t first = ws.db().search_record_count("record");
    EXPECT_EQ(screen->complete_btn->text(), QString("已完成:%1").arg(first));
    EXPECT_EQ(ws.db().search_down_count("down"), 300 - first);

    // If the stop came too late, everything is already done. Otherwise the second run must finish
    // the rest, giving 300 successes with nothing counted twice.
    if (first < 300) start_and_wait();
    EXPECT_EQ(ws.db().search_record_count("record", DbValue{std::string("成功")}), 300);
    EXPECT_EQ(ws.db().search_down_count("down_tmp"), 0);
    EXPECT_EQ(screen->complete_btn->text(), "已完成:300");
}

}  // namespace

// The batch submission controls on both pages, offscreen.
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "batch_fixture.h"
#include "dialog_recorder.h"
#include "fileproc/batch_panel.h"
#include "fileproc/filterset_screen.h"
#include "fileproc/sieve_screen.h"

namespace fs = std::filesystem;

namespace {

// Adds a dialog recorder and a host widget that owns each page a test creates.
class BatchPanelTest : public BatchTestBase {
protected:
    void SetUp() override {
        BatchTestBase::SetUp();
        recorder = &DialogRecorder::install();
        host = std::make_unique<QWidget>();
        host->resize(1000, 800);
    }
    // Peers are released before the host goes, so no batch is left waiting on a held reply; events
    // are pumped once so queued work runs before the workdir is reset.
    void TearDown() override {
        peers.release();
        host.reset();
        QApplication::processEvents();
        BatchTestBase::TearDown();
    }

    // Polls `done`, pumping Qt events between checks because the panel updates through the event
    // loop; gives up after `ms` (20 s by default) and returns false.
    template <class Pred>
    bool wait_for(Pred done, int ms = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // Writes 1.txt to N.txt with `body`; the folder is created again so zero files still yields an
    // existing folder.
    fs::path folder_of(int files, const std::string& body = "{}") {
        for (int i = 1; i <= files; ++i) goods_file(std::to_string(i) + ".txt", body);
        fs::create_directories(dir / "goods");
        return dir / "goods";
    }
    static std::string text(const QLabel* l) { return l->text().toStdString(); }
    // Counts the folder choosers the recorder has seen so far, across both loop rounds.
    std::size_t folder_choosers() {
        std::size_t n = 0;
        for (const auto& d : recorder->seen()) n += d.kind == "folder";
        return n;
    }

    DialogRecorder* recorder = nullptr;
    std::unique_ptr<QWidget> host;
};

// On both pages the import button stays usable during a batch: a second
// folder starts a second batch at once, the counters go back to 0 and both
// batches count into them.
TEST_F(BatchPanelTest, ASecondFolderDuringABatchStartsAnotherThatCountsIntoTheSameCounters) {
    // Both pages are built under the same host and store, so the second round sees what the first
    // one recorded.
    for (const bool settings_page : {true, false}) {
        SCOPED_TRACE(settings_page ? "settings page" : "stand-alone page");
        auto* page = new QWidget(host.get());
        BatchPanel& panel = settings_page ? *(new FiltersetScreen(page, nullptr))->batch
                                          : *(new SieveScreen(page, nullptr))->batch;
        host->show();
        const std::size_t choosers_before = folder_choosers();
        const std::size_t stored_before = recorded().size();
        // Prefix "1" gives ids 101, 102, 111, 112, 113 in the first round and "3" gives 301 and up
        // in the second, so no goods counts as already recorded and skips its submission.
        const std::string first = settings_page ? "1" : "3";   // goods ids not recorded yet
        const fs::path one = dir / ("one" + first), two = dir / ("two" + first);
        fs::create_directories(one);
        fs::create_directories(two);
        write_file(one / (first + "01.txt"), "{}");
        write_file(one / (first + "02.txt"), "{}");
        for (const char* n : {"11", "12", "13"}) write_file(two / (first + n + ".txt"), "{}");

        // Held replies keep the first batch running, so the second folder is chosen while it is
        // still busy.
        peers.hold();
        recorder->queue_folder(one);
        QTest::mouseClick(panel.import_btn, Qt::LeftButton);
        EXPECT_TRUE(panel.batch_running());
        EXPECT_TRUE(panel.import_btn->isEnabled());
        // Both files of the first batch have reached the store and are now waiting there.
        ASSERT_TRUE(wait_for([&] { return peers.requests("/api/jxJobsApi/save").size() >= 2; }));

        recorder->queue_folder(two);
        QTest::mouseClick(panel.import_btn, Qt::LeftButton);
        EXPECT_EQ(folder_choosers(), choosers_before + 2);
        EXPECT_EQ(text(panel.status_label).substr(11), "开始处理文件夹: " + two.string());
        // The counters show 0 and the bar's maximum is 3, the second folder's file count, while
        // the first batch's 2 files are still open.
        EXPECT_EQ(text(panel.stats_label), "已处理: 0 | 提交成功: 0 | 提交失败: 0");
        EXPECT_EQ(panel.progress_bar->maximum(), 3);
        // 5 = 2 posts from the first batch plus 3 from the second.
        ASSERT_TRUE(wait_for([&] { return peers.requests("/api/jxJobsApi/save").size() >= 5; }));

        peers.release();
        // Once released, both batches finish: the stats count all 5 files, while the bar ends at 3
        // because its maximum came from the second batch.
        ASSERT_TRUE(wait_for([&] { return !panel.batch_running(); }));
        EXPECT_TRUE(panel.import_btn->isEnabled());
        EXPECT_EQ(text(panel.stats_label), "已处理: 5 | 提交成功: 5 | 提交失败: 0");
        EXPECT_EQ(panel.progress_bar->value(), 3);
        std::size_t boxes = 0;
        for (const auto& d : recorder->taken()) boxes += d.title == "处理完成";
        // Each batch shows its own completion box.
        EXPECT_EQ(boxes, 2u);
        EXPECT_EQ(recorded().size(), stored_before + 5);
        // The arrivals are cleared under the peers' lock, so the next round's thresholds of 2 and
        // 5 count only its own posts.
        std::lock_guard lock(peers.mutex);
        peers.arrived.clear();
    }
}

// A store answering 500 fails all 25 files; the dialogs are the chooser and one summary box, not
// one box per failure.
TEST_F(BatchPanelTest, ManyFailuresEndInOneSummaryBox) {
    auto* screen = new FiltersetScreen(host.get(), nullptr);
    host->show();
    BatchPanel& panel = *screen->batch;
    peers.store_status = 500;
    recorder->queue_folder(folder_of(25));
    QTest::mouseClick(panel.import_btn, Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return !panel.batch_running(); }));
    const auto seen = recorder->taken();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].title, "处理完成");
    // Failed names come in text order, so 10.txt follows 1.txt.
    EXPECT_NE(seen[1].text.find("提交失败: 25 个\n\n失败的文件（共 25 个）：\n1.txt\n10.txt\n"), std::string::npos)
        << seen[1].text;
    EXPECT_EQ(text(panel.stats_label), "已处理: 25 | 提交成功: 0 | 提交失败: 25");
    EXPECT_TRUE(recorded().empty());

    // The same folder again, with the store back: the counters start from zero.
    peers.store_status = 200;
    // The same 25 files again: they were never recorded, so all 25 are submitted and recorded.
    recorder->queue_folder(dir / "goods");
    QTest::mouseClick(panel.import_btn, Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return !panel.batch_running(); }));
    EXPECT_EQ(text(panel.stats_label), "已处理: 25 | 提交成功: 25 | 提交失败: 0");
    EXPECT_EQ(recorded().size(), 25u);
}

// Recorded dialogs are the chooser and then the warning; the batch never starts and the button
// stays enabled.
TEST_F(BatchPanelTest, FolderWithoutGoodsFilesWarns) {
    auto* screen = new FiltersetScreen(host.get(), nullptr);
    host->show();
    BatchPanel& panel = *screen->batch;
    const fs::path empty = dir / "empty";
    fs::create_directories(empty);
    write_file(empty / "notes.md", "x");
    recorder->queue_folder(empty);
    QTest::mouseClick(panel.import_btn, Qt::LeftButton);
    const auto seen = recorder->taken();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].kind, "warning");
    EXPECT_EQ(seen[1].title, "警告");
    EXPECT_EQ(seen[1].text, "所选文件夹中没有找到TXT文件！");
    EXPECT_EQ(text(panel.status_label).substr(11), "开始处理文件夹: " + empty.string());
    EXPECT_EQ(text(panel.stats_label), "已处理: 0 | 提交成功: 0 | 提交失败: 0");
    EXPECT_FALSE(panel.batch_running());
    EXPECT_TRUE(panel.import_btn->isEnabled());

    // Cancelling the chooser changes nothing.
    QTest::mouseClick(panel.import_btn, Qt::LeftButton);
    // With no folder queued, only one dialog, the cancelled chooser, is taken after the earlier
    // ones, so no warning follows a cancel.
    EXPECT_EQ(recorder->taken().size(), 1u);
}

}  // namespace

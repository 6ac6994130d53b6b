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

class BatchPanelTest : public BatchTestBase {
protected:
    void SetUp() override {
        BatchTestBase::SetUp();
        recorder = &DialogRecorder::install();
        host = std::make_unique<QWidget>();
        host->resize(1000, 800);
    }
    void TearDown() override {
        peers.release();
        host.reset();
        QApplication::processEvents();
        BatchTestBase::TearDown();
    }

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
    fs::path folder_of(int files, const std::string& body = "{}") {
        for (int i = 1; i <= files; ++i) goods_file(std::to_string(i) + ".txt", body);
        fs::create_directories(dir / "goods");
        return dir / "goods";
    }
    static std::string text(const QLabel* l) { return l->text().toStdString(); }
    std::size_t folder_choosers() {
        std::size_t n = 0;
        for (const auto& d : recorder->seen()) n += d.kind == "folder";
        return n;
    }

    DialogRecorder* recorder = nullptr;
    std::unique_ptr<QWidget> host;
};

TEST_F(BatchPanelTest, ButtonIsDisabledWhileABatchRuns) {
    auto* screen = new SieveScreen(host.get(), nullptr);
    host->show();
    BatchPanel& panel = *screen->batch;
    peers.hold();
    recorder->queue_folder(folder_of(2));
    QTest::mouseClick(panel.import_btn, Qt::LeftButton);
    EXPECT_TRUE(panel.batch_running());
    EXPECT_FALSE(panel.import_btn->isEnabled());
    EXPECT_EQ(panel.progress_bar->maximum(), 2);
    ASSERT_TRUE(wait_for([&] { return !peers.requests("/api/jxJobsApi/save").empty(); }));

    // A second press neither asks for a folder nor resets the running batch.
    panel.select_folder();
    EXPECT_EQ(folder_choosers(), 1u);

    peers.release();
    ASSERT_TRUE(wait_for([&] { return !panel.batch_running(); }));
    EXPECT_TRUE(panel.import_btn->isEnabled());
    EXPECT_EQ(text(panel.stats_label), "已处理: 2 | 提交成功: 2 | 提交失败: 0");
    EXPECT_EQ(panel.progress_bar->value(), 2);
    const std::string status = text(panel.status_label);
    EXPECT_EQ(status.substr(0, 1), "[");
    EXPECT_EQ(status.substr(11), "处理完成！\n文件总计: 2 个\n提交成功: 2 个 | 提交失败: 0 个") << status;
    const auto seen = recorder->seen();
    ASSERT_EQ(seen.size(), 2u);   // the folder chooser and the final box
    EXPECT_EQ(seen[0].title, "选择包含TXT文件的文件夹");
    EXPECT_EQ(seen[1].kind, "info");
    EXPECT_EQ(seen[1].title, "处理完成");
    EXPECT_EQ(recorded().size(), 2u);
}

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
    EXPECT_NE(seen[1].text.find("提交失败: 25 个\n\n失败的文件（共 25 个）：\n1.txt\n10.txt\n"), std::string::npos)
        << seen[1].text;
    EXPECT_EQ(text(panel.stats_label), "已处理: 25 | 提交成功: 0 | 提交失败: 25");
    EXPECT_TRUE(recorded().empty());

    // The same folder again, with the store back: the counters start from zero.
    peers.store_status = 200;
    recorder->queue_folder(dir / "goods");
    QTest::mouseClick(panel.import_btn, Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return !panel.batch_running(); }));
    EXPECT_EQ(text(panel.stats_label), "已处理: 25 | 提交成功: 25 | 提交失败: 0");
    EXPECT_EQ(recorded().size(), 25u);
}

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
    EXPECT_EQ(recorder->taken().size(), 1u);
}

}  // namespace

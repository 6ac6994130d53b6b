// The "商品处理" page offscreen: the folder choice, the worker's progress
// through the poll, the result box and the clear timer.
#include "fileproc/export_screen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "common/paths.h"
#include "common/workers.h"
#include "dialog_recorder.h"
#include "platform/program_folder.h"
#include "settings_fixture.h"
#include "store/settings.h"
#include "temp_dir.h"
#include "xlsx_reader.h"

namespace fs = std::filesystem;

namespace {

// JSON text of one goods record with an id slot. goods() fills the slot, and the tests write the
// result as the content of a TXT file in the chosen folder.
const char* const kGoods = R"({"goods": {"goods_id": %ID%, "goods_name": "杯子"}, "price": {"min_group_price": 990}})";

// Replaces the first "%ID%" with the decimal id, so goods(22) gives a record with goods_id 22,
// which the workbook later links as goods_id=22.
std::string goods(int id) {
    std::string s = kGoods;
    s.replace(s.find("%ID%"), 4, std::to_string(id));
    return s;
}

// Each test gets a fresh temporary directory as both working directory and program folder. It also
// gets settings aimed at a closed local port with a fixed mobile host, a recorder that takes the
// place of every dialog, a category file, an empty input folder, and the page shown inside a host
// widget.
class ExportScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        workdir = std::make_unique<ScopedWorkdir>(dir.path());
        // The program folder sits under the temp dir, which is where the first test looks for the
        // TXT copies under download/txt.
        platform::set_program_folder_for_tests(dir.path() / "program");
        auto settings = test_settings("http://127.0.0.1:1/");
        settings["pdd_mobile_host"] = "m.example.com";
        ASSERT_TRUE(Settings::install(settings));
        recorder = &DialogRecorder::install();
        // The category file must exist in the working directory before a batch can start, and
        // NothingStartsWithoutFilesOrCategories removes it to reach the error box.
        write_file(dir.path() / "pdd_category.json", R"({"15": {"name": "女装"}})");
        fs::create_directories(folder);
        host = std::make_unique<QWidget>();
        // The page is parented to host, so resetting host in TearDown deletes it, and screen is
        // never deleted on its own.
        screen = new ExportScreen(host.get(), nullptr);
        host->show();
    }
    void TearDown() override {
        // The host goes first and pending events are flushed before the working directory is
        // restored, so deferred deletions and late timers run while the temp dir still exists.
        host.reset();
        QApplication::processEvents();
        workdir.reset();
        platform::set_program_folder_for_tests({});
    }

    // Checks done every 10 ms while Qt keeps delivering events, so queued progress messages and
    // timers still run. It returns false once ms has passed, and the 20 s default covers a whole
    // worker batch.
    static bool wait_until(const std::function<bool()>& done, int ms = 20000) {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > ms) return false;
            QTest::qWait(10);
        }
        return true;
    }
    // The queued folder is the answer the next folder chooser gets, and the click both opens that
    // chooser and starts the batch.
    void start_batch() {
        recorder->queue_folder(folder);
        QTest::mouseClick(screen->import_btn, Qt::LeftButton);
    }
    std::string label() const { return screen->status_label->text().toStdString(); }

    TempDir dir;
    fs::path folder = dir.path() / "goods";
    std::unique_ptr<ScopedWorkdir> workdir;
    DialogRecorder* recorder = nullptr;
    std::unique_ptr<QWidget> host;
    ExportScreen* screen = nullptr;
};

TEST_F(ExportScreenTest, FolderBecomesOneWorkbook) {
    EXPECT_EQ(label(), "未开始处理");
    EXPECT_EQ(screen->import_btn->text(), "导入文件夹并批量处理TXT（汇总到一个Excel）");
    write_file(folder / "1.txt", goods(11));
    write_file(folder / "2.txt", goods(22));
    write_file(folder / "3.txt", "");

    start_batch();
    EXPECT_TRUE(screen->processing);
    EXPECT_FALSE(screen->import_btn->isEnabled());
    EXPECT_EQ(label(), "准备处理：共3个TXT，将汇总到1个Excel");
    // A second start while one runs is refused.
    screen->batch_process_folder();
    // taken() returns and empties the boxes recorded so far: the folder chooser and the refusal
    // from the second start.
    auto boxes = recorder->taken();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].kind, "folder");
    EXPECT_EQ(boxes[0].title, "选择TXT文件所在文件夹");
    EXPECT_EQ(boxes[1].kind, "warning");
    EXPECT_EQ(boxes[1].text, "正在处理中，请稍后再试！");

    // Completion is only reported through the poll, so events must keep flowing until processing
    // drops back to false.
    ASSERT_TRUE(wait_until([&] { return !screen->processing; }));
    EXPECT_TRUE(screen->import_btn->isEnabled());
    EXPECT_EQ(label(), "处理完成！");
    EXPECT_EQ(screen->progress_bar->value(), 100);
    EXPECT_EQ(screen->total_extracted_data().size(), 2u);
    boxes = recorder->taken();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "info");
    EXPECT_EQ(boxes[0].title, "处理完成");
    const std::string workbook = path_text(folder / utf8_path("所有商品数据汇总.xlsx"));
    // 1.txt and 2.txt succeed, and the empty 3.txt is the one failure, listed by file name with
    // its reason after the totals.
    EXPECT_EQ(boxes[0].text, "📋 批量处理结果\n✅ 成功处理TXT文件：2个\n❌ 失败TXT文件：1个\n📊 汇总Excel保存路径：\n" +
                                 workbook + "\n📦 提取商品总数：2条\n\n❌ 失败详情：\n3.txt：TXT文件为空...");
    const auto sheet = read_xlsx(workbook);
    // Column N at row key 3 holds the mobile link for the second record, built from the
    // pdd_mobile_host setting and goods id 22.
    EXPECT_EQ(sheet.rows.at(3).at("N").text, "https://m.example.com/goods.html?goods_id=22");
    // Each read TXT is also copied into the program folder, named by its goods id.
    EXPECT_TRUE(fs::exists(dir.path() / "program" / "download" / "txt" / "11.txt"));

    // A second after the box: the bar and the rows are cleared.
    ASSERT_TRUE(wait_until([&] { return screen->progress_bar->value() == 0; }, 3000));
    EXPECT_TRUE(screen->total_extracted_data().empty());
}

// The first batch's clear timer comes due after a second batch has shown its
// result, on any machine: the event loop is held until both the timer and
// the second batch are due, then the second batch's poll (due first) shows
// its result before the first timer fires.
TEST_F(ExportScreenTest, ClearTimerLeavesANewerBatchAlone) {
    write_file(folder / "1.txt", goods(11));
    start_batch();
    ASSERT_TRUE(wait_until([&] { return !screen->processing; }));
    // Due just after the first batch's clear timer, so it fires after it.
    bool first_clear_due = false;
    QTimer::singleShot(1000, screen, [&] { first_clear_due = true; });
    write_file(folder / "2.txt", goods(22));
    start_batch();
    ASSERT_TRUE(screen->processing);

    // This loop sleeps without processing events, so the second worker can finish and post its
    // messages while neither the poll nor any timer runs.
    QElapsedTimer held;
    held.start();
    while (workers::running_detached() != 0 && held.elapsed() < 20000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(workers::running_detached(), 0);
    // Tops the held time up to 1100 ms. Once events run again, the first batch's one-second clear
    // timer and the flag timer are then both overdue.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::max<qint64>(0, 1100 - held.elapsed())));

    while (!first_clear_due) QApplication::processEvents();
    EXPECT_FALSE(screen->processing);
    EXPECT_EQ(screen->progress_bar->value(), 100);
    // Two rows, because the second batch reads both 1.txt and 2.txt from the folder.
    EXPECT_EQ(screen->total_extracted_data().size(), 2u);
    // Its own timer still clears it a second later.
    ASSERT_TRUE(wait_until([&] { return screen->total_extracted_data().empty(); }, 3000));
    EXPECT_EQ(screen->progress_bar->value(), 0);
}

TEST_F(ExportScreenTest, NothingStartsWithoutFilesOrCategories) {
    // Cancelled chooser: nothing at all.
    QTest::mouseClick(screen->import_btn, Qt::LeftButton);
    // Only the chooser itself is recorded, with no warning after it and no batch.
    EXPECT_EQ(recorder->taken().size(), 1u);

    // A folder holding only a non-TXT file counts as having no TXT files at all.
    write_file(folder / "notes.md", "x");
    start_batch();
    auto boxes = recorder->taken();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].kind, "warning");
    EXPECT_EQ(boxes[1].title, "提示");
    EXPECT_EQ(boxes[1].text, "所选文件夹中未找到TXT文件！");

    write_file(folder / "1.txt", goods(1));
    // With a TXT present, removing the category file makes the start fail at the category read,
    // before any worker runs.
    fs::remove(dir.path() / "pdd_category.json");
    start_batch();
    boxes = recorder->taken();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].kind, "error");
    EXPECT_EQ(boxes[1].title, "错误");
    // The middle of the message is the reader's own error text, so only its fixed prefix and
    // suffix are checked.
    EXPECT_TRUE(boxes[1].text.starts_with("读取分类文件失败："));
    EXPECT_TRUE(boxes[1].text.ends_with("\n请确保pdd_category.json在当前目录"));
    // A failed start leaves the page idle, with the button enabled and the label untouched.
    EXPECT_FALSE(screen->processing);
    EXPECT_TRUE(screen->import_btn->isEnabled());
    EXPECT_EQ(label(), "未开始处理");
}

}  // namespace

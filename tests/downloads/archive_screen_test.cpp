// The history page offscreen: the button and counter through an export, Stop,
// a failed request, and the folder mode read when the page was built.
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "archive_fixture.h"
#include "dialog_recorder.h"
#include "downloads/archive_screen.h"
#include "settings_fixture.h"

namespace fs = std::filesystem;
using namespace archive_test;
using fetchlist_test::goods_files_under;
using fetchlist_test::Workspace;

namespace {

class ArchiveScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        install_test_settings(server.base());
        recorder = &DialogRecorder::install();
    }
    ArchiveScreen& open() {
        screen = std::make_unique<ArchiveScreen>(&host, nullptr);
        connect_settled();
        return *screen;
    }
    void connect_settled() {
        QObject::connect(screen.get(), &ArchiveScreen::export_settled, [this] { ++settled; });
    }
    // Presses the button and waits until every task of the export has ended.
    void export_all() {
        const int before = settled;
        QTest::mouseClick(screen->run_btn, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return settled > before; }, 30000));
    }
    void serve_rows(int count, std::int64_t first_id = 1) {
        std::vector<ordered_json> rows;
        for (int i = 0; i < count; ++i)
            rows.push_back(history_row(i + 1, first_id + i, pack(shape1("商品" + std::to_string(i)))));
        server.set_page("0", page_body(rows, count));
    }

    Workspace ws;
    HistoryServer server;
    DialogRecorder* recorder = nullptr;
    QWidget host;
    std::unique_ptr<ArchiveScreen> screen;
    int settled = 0;
};

TEST_F(ArchiveScreenTest, AnExportWritesTheFilesAndCountsThem) {
    serve_rows(3);
    open();
    EXPECT_EQ(screen->run_btn->text(), "导出所有历史记录");
    EXPECT_EQ(screen->complete_btn->text(), "已完成:0");
    testing::internal::CaptureStdout();
    screen->display();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "1\n");

    export_all();
    EXPECT_EQ(goods_files_under(ws.download() / "默认").size(), 3u);
    EXPECT_EQ(screen->complete_btn->text(), "已完成: 3");
    EXPECT_EQ(screen->run_btn->text(), "导出所有历史记录");
    EXPECT_TRUE(screen->run_btn->isEnabled());
    EXPECT_EQ(recorder->count(), 0u);

    // The next export starts at the cursor: nothing more, the counter keeps its text.
    export_all();
    EXPECT_EQ(server.asked(), (std::vector<std::string>{"0", "3", "3"}));
    EXPECT_EQ(screen->complete_btn->text(), "已完成: 3");
}

TEST_F(ArchiveScreenTest, StopDisablesTheButtonUntilTheTasksHaveEnded) {
    serve_rows(300);
    open();
    QTest::mouseClick(screen->run_btn, Qt::LeftButton);
    EXPECT_EQ(screen->run_btn->text(), "停止");
    EXPECT_EQ(screen->begin(), 1);
    const int before = settled;
    QTest::mouseClick(screen->run_btn, Qt::LeftButton);
    EXPECT_EQ(screen->begin(), 0);
    EXPECT_EQ(screen->run_btn->text(), "导出所有历史记录");
    EXPECT_FALSE(screen->run_btn->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled > before; }, 30000));
    EXPECT_TRUE(screen->run_btn->isEnabled());
    EXPECT_LT(goods_files_under(ws.download()).size(), 300u);

    // Closing the main window stops an export as the button does.
    QTest::mouseClick(screen->run_btn, Qt::LeftButton);
    EXPECT_EQ(screen->run_btn->text(), "停止");
    screen->shutdown();
    EXPECT_EQ(screen->begin(), 0);
    EXPECT_FALSE(screen->run_btn->isEnabled());
    screen.reset();   // waits for the pool's tasks
}

TEST_F(ArchiveScreenTest, FailuresAreShown) {
    server.set_page("0", "<html>维护中</html>", "text/html");
    open();
    export_all();
    const auto boxes = recorder->taken();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "warning");
    EXPECT_EQ(boxes[0].text, "请求历史记录错误: 服务器回复无法读取（HTTP 200）");
    EXPECT_EQ(screen->complete_btn->text(), "已完成:0");

    // A page the service refused shows the service's own message.
    server.set_page("0", R"({"code":"1","message":"请先登录"})");
    export_all();
    const auto refused = recorder->taken();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].kind, "warning");
    EXPECT_EQ(refused[0].text, "请先登录");

    // Files that cannot be written count, and the counter says how many failed.
    serve_rows(2);
    fs::create_directories(ws.download());
    write_file(ws.download() / "默认", "");
    export_all();
    EXPECT_EQ(screen->complete_btn->text(), "已完成: 2 失败: 2");
    EXPECT_EQ(recorder->count(), 0u);
}

TEST_F(ArchiveScreenTest, TheFolderModeIsReadWhenThePageIsBuilt) {
    const fs::path category = ws.download() / "服饰" / "女装" / "裙子";
    // Mode 1 when the page is built: category folders.
    ASSERT_TRUE(ws.db().insert_setting(1, ""));
    serve_rows(1, 500);
    open();
    export_all();
    EXPECT_TRUE(fs::exists(category / "500.txt"));

    // Mode 1 set after the page was built: still the default folder.
    ASSERT_TRUE(ws.db().update_setting(0, "").ok());
    open();
    ASSERT_TRUE(ws.db().update_setting(1, "").ok());
    serve_rows(1, 600);
    export_all();
    EXPECT_TRUE(fs::exists(ws.download() / "默认" / "600.txt"));
    EXPECT_FALSE(fs::exists(category / "600.txt"));
}

}  // namespace

// The main window offscreen: navigation, the profile load and both top-ups.
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/icon_label.h"
#include "common/ui.h"
#include "common/workers.h"
#include "dialog_recorder.h"
#include "settings_fixture.h"
#include "startup/shell_pages.h"
#include "startup/shell_screen.h"
#include "startup/topup_dialog.h"
#include "store/kv_cache.h"
#include "store/sqlite_cache.h"
#include "temp_dir.h"
#include "test_server.h"

namespace fs = std::filesystem;

namespace {

// Counts each display() call, so a test can tell how many times the window raised the page,
// including repeat clicks on the page already shown.
class CountingPage : public Page {
public:
    using Page::Page;
    void display() override { ++shown; }
    int shown = 0;
};

std::vector<PageSpec> counting_pages() {
    // Keeps the names, buttons and order of shell_pages() and swaps only the factory, so lookups
    // by page name and button name still match the real layout.
    std::vector<PageSpec> specs = shell_pages();
    for (auto& s : specs) s.make = [](QWidget* c, PageController* p) -> Page* { return new CountingPage(c, p); };
    return specs;
}

// Each test runs in its own temporary working directory, with a local server answering the profile
// and top-up requests, the token "Bearer tok", and a user row whose score starts at 7 with user_id
// 1 in the key-value cache.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Points the XDG config location into the temporary directory, so anything the window
        // saves as configuration stays out of the real home.
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        workdir = std::make_unique<ScopedWorkdir>(dir.path());
        recorder = &DialogRecorder::install();
        auto& s = server.server();
        // Records the Authorization header, so a test can check that the token set below is the
        // one the profile request carries.
        s.Get("/api/user/profile", [this](const httplib::Request& req, httplib::Response& res) {
            profile_auth = req.get_header_value("Authorization");
            res.set_content(profile_body, "application/json");
        });
        // httplib routes are regular expressions, and the optional "1" lets this one handler serve
        // both /api/user/charge and /api/user/charge1, so either top-up button reaches it.
        s.Post(R"(/api/user/charge1?)", [this](const httplib::Request& req, httplib::Response& res) {
            card_code = req.get_param_value("card_code");
            // The delay is atomic because the server thread reads it while the test thread sets
            // it; it keeps a top-up request out long enough to close its dialog first.
            if (topup_delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(topup_delay_ms));
            res.set_content(topup_body, "application/json");
        });
        server.start();
        install_test_settings(server.base());
        AppConsts().modify_token("Bearer tok");

        // The profile reply carries score 320 and coin 15, so a finished load is seen as the row
        // changing from 7 to 320.
        SQLiteCache db;
        for (const auto& spec : SQLiteCache::table_specs()) db.create_table(spec.name, spec.create_sql);
        add_user_columns_if_not_exist(db);
        db.insert_user("13800000000", "x", "", std::int64_t{7});
        auto cache = KvCache::open("my_cache");
        ASSERT_TRUE(cache.ok());
        ASSERT_TRUE(cache->set("user_id", 1).ok());
    }

    // Opens a new cache on the working directory for each read, so it sees what the window stored;
    // a missing user yields an empty row.
    DbRow user_row() { return SQLiteCache().get_user("13800000000").value_or(DbRow{}); }

    // A window whose profile load has finished.
    std::unique_ptr<ShellScreen> open() {
        auto w = std::make_unique<ShellScreen>(counting_pages());
        w->resize(1200, 700);
        w->show();
        // A profile reply that has been applied shows as "积分:320"; on a 10 s time-out the
        // expectation fails but the window is still returned.
        EXPECT_TRUE(QTest::qWaitFor([&] { return w->score->text() == "积分:320"; }, 10000));
        return w;
    }

    TopupDialog* topup(ShellScreen& w, const QString& code, bool diamonds) {
        // Drains the recorder first, so the caller's next taken() holds only the boxes this top-up
        // produced.
        recorder->taken();
        // charge1 is the diamond top-up and charge the other; both post to the same handler.
        if (diamonds) QTest::mouseClick(w.charge1, Qt::LeftButton);
        else QTest::mouseClick(w.charge, Qt::LeftButton);
        auto dialogs = w.findChildren<TopupDialog*>();
        EXPECT_EQ(dialogs.size(), 1);
        // The dialog may delete itself once the reply arrives, so callers that wait on it keep it
        // in a QPointer.
        TopupDialog* d = dialogs.back();
        d->entry->setText(code);
        QTest::mouseClick(d->button, Qt::LeftButton);
        return d;
    }

    TempDir dir;
    std::unique_ptr<ScopedWorkdir> workdir;
    DialogRecorder* recorder = nullptr;
    TestServer server;
    std::string profile_auth;
    std::string profile_body = R"({"code":"0","data":{"data":{"score":"320","coin":"15","phone":"13800000000"}}})";
    std::string topup_body = R"({"code":"0","message":"ok","data":150})";
    std::string card_code;
    std::atomic<int> topup_delay_ms{0};
};

TEST_F(ShellTest, ButtonsRaisePagesAndCallDisplayEachTime) {
    auto w = open();
    const std::vector<std::string> texts = {"选品中心", "下载列表", "历史记录", "过虑设置", "商品处理", "多多链接", "淘宝链接"};
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(w->button(shell_pages()[i].button_name)->text().toStdString(), texts[i]);

    auto* catalog = static_cast<CountingPage*>(w->page("CatalogScreen"));
    auto* history = static_cast<CountingPage*>(w->page("ArchiveScreen"));
    EXPECT_EQ(catalog->shown, 1);
    EXPECT_EQ(w->current_page(), catalog);

    QTest::mouseClick(w->history_btn, Qt::LeftButton);
    EXPECT_EQ(w->current_page(), history);
    EXPECT_EQ(history->shown, 1);
    QTest::mouseClick(w->history_btn, Qt::LeftButton);   // the page already shown
    EXPECT_EQ(history->shown, 2);
    // The raised page's button gets #005aff and the others keep #007eff.
    EXPECT_TRUE(w->history_btn->styleSheet().startsWith("QPushButton { background: #005aff;"));
    EXPECT_TRUE(w->goods_btn->styleSheet().startsWith("QPushButton { background: #007eff;"));
}

TEST_F(ShellTest, ProfileFillsTheHeaderAndTheUserRow) {
    auto w = open();
    EXPECT_EQ(profile_auth, "Bearer tok");
    EXPECT_EQ(w->score->text(), "积分:320");
    EXPECT_EQ(w->score1->text(), "钻石:15");
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->user->text() == "13800000000"; }, 5000));
    // A longer name set after the header was laid out: the label grows to it.
    QApplication::processEvents();
    w->user->setText("13800138000138");
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->user->width() >= w->user->sizeHint().width(); }, 2000));
    w.reset();   // waits for the profile load to end
    // Column 4 holds the score and column 5 the coin.
    DbRow row = user_row();
    EXPECT_EQ(db_int(row[4]), 320);
    EXPECT_EQ(db_int(row[5]), 15);
}

// The labels are set before the missing phone ends the load with an error, so the row keeps its
// score of 7.
TEST_F(ShellTest, ProfileWithoutPhoneSetsOnlyTheBalances) {
    profile_body = R"({"code":"0","data":{"data":{"score":"320","coin":"15"}}})";
    testing::internal::CaptureStdout();
    auto w = open();
    QTest::qWait(50);
    EXPECT_EQ(w->score1->text(), "钻石:15");
    EXPECT_EQ(w->user->text(), "");
    w.reset();   // waits for the profile load to end
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(db_int(user_row()[4]), 7);
    EXPECT_NE(out.find("Error fetching data: "), std::string::npos);
}

TEST_F(ShellTest, TopUpSetsTheLabelAndTheRow) {
    auto w = open();
    // The blanks around the code are trimmed before it is sent, and the reply's data of 150
    // becomes both the diamond label and column 5 of the row.
    TopupDialog* d = topup(*w, "  DIAM-10 ", true);
    QPointer<TopupDialog> alive(d);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alive; }, 5000));
    EXPECT_EQ(card_code, "DIAM-10");
    EXPECT_EQ(w->score1->text(), "钻石:150");
    EXPECT_EQ(db_int(user_row()[5]), 150);
    auto boxes = recorder->taken();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "信息提示");
    EXPECT_EQ(boxes[0].text, "充值成功！");
}

// The 300 ms delay lets the dialog close while the request is out; the reply must still update the
// label and the row and show the success box.
TEST_F(ShellTest, ATopUpWhoseDialogIsClosedWhileItsRequestIsOutStillReachesTheWindow) {
    auto w = open();
    topup_delay_ms = 300;
    QPointer<TopupDialog> d(topup(*w, "DIAM-10", true));
    d->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->score1->text() == "钻石:150"; }, 5000));
    EXPECT_EQ(db_int(user_row()[5]), 150);
    const auto boxes = recorder->taken();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "信息提示");
    EXPECT_EQ(boxes[0].text, "充值成功！");
}

TEST_F(ShellTest, TopUpRefusalsChangeNothing) {
    auto w = open();
    // Blanks only: refused, the dialog stays.
    TopupDialog* d = topup(*w, "   ", false);
    auto boxes = recorder->taken();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "错误提示");
    EXPECT_EQ(boxes[0].text, "请输入卡密！");
    EXPECT_TRUE(d->isVisible());
    d->close();
    QTest::qWait(10);

    // A success reply whose data is not a whole number: the same failure.
    for (const std::string& data : std::vector<std::string>{R"("abc")", R"({"n":1})", std::string(400, '9'), "null", "true"}) {
        topup_body = R"({"code":"0","message":"ok","data":)" + data + "}";
        QPointer<TopupDialog> gone(topup(*w, "DIAM-10", true));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !gone; }, 5000)) << data;
        boxes = recorder->taken();
        ASSERT_EQ(boxes.size(), 1u) << data;
        EXPECT_EQ(boxes[0].text, "充值失败！") << data;
        EXPECT_EQ(w->score1->text(), "钻石:15") << data;
        EXPECT_EQ(db_int(user_row()[5]), 15) << data;
    }

    // The service unreachable: "充值失败！", the dialog closes, nothing changes.
    server.stop();
    QPointer<TopupDialog> alive(topup(*w, "CARD-100", true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alive; }, 8000));
    boxes = recorder->taken();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "充值失败！");
    EXPECT_EQ(w->score1->text(), "钻石:15");
    EXPECT_EQ(db_int(user_row()[5]), 15);
}

// A restored main window whose client area was placed at the top of the
// screen, its title bar above it, is moved and shrunk to fit with its frame.
TEST(ShellGeometry, ARestoredWindowFitsInsideTheAvailableAreaWithItsFrame) {
    const QRect screen(0, 0, 1366, 768);
    // Frame margins: 1 on the left, 24 on the top, 1 on the right and 1 on the bottom. The first
    // case becomes x=1, y=24, width 1366-2=1364 and height 768-25=743. The right-edge case moves
    // to x=1366-1-800=565. A top of 10 is below 24, so it moves down to 24.
    const QMargins frame(1, 24, 1, 1);
    struct Case { const char* name; QRect geometry, expected; };
    const Case cases[] = {
        {"client at 0,0, full size", QRect(0, 0, 1366, 768), QRect(1, 24, 1364, 743)},
        {"fits: unchanged", QRect(100, 100, 800, 500), QRect(100, 100, 800, 500)},
        {"off the right: moved back", QRect(900, 100, 800, 500), QRect(565, 100, 800, 500)},
        {"title bar above: moved down", QRect(100, 10, 800, 500), QRect(100, 24, 800, 500)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect fitted = ui::fit_in_available(c.geometry, frame, screen);
        EXPECT_EQ(fitted, c.expected);
        // Every fitted client rect, once its frame is added, must lie within the screen.
        EXPECT_TRUE(screen.contains(fitted.marginsAdded(frame)));
    }
}

}  // namespace

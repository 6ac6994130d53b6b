// The link pages driven as a user would: import, start, a second start,
// showing the page again, and clearing.
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>

#include "common/icon_label.h"
#include "dialog_recorder.h"
#include "link_fixture.h"
#include "linkparse/duolink_screen.h"
#include "linkparse/taolink_screen.h"

using link_test::LinkWorkspace;

namespace {

// A header whose two labels start at 积分:0 and 钻石:0. Both are made on the given parent, and the
// screens update them with balances.
struct Header : PageController {
    explicit Header(QWidget* parent) {
        score = new IconLabel("积分:0", parent);
        score1 = new IconLabel("钻石:0", parent);
    }
};

// Diagnostics of the runs are not looked at; released even when a check fails.
struct Quiet {
    Quiet() { testing::internal::CaptureStdout(); }
    ~Quiet() { testing::internal::GetCapturedStdout(); }
};

// Column 2 of a row holds its status word, such as 成功 or 待解析.
QString word(const LinkScreen& s, int row) { return s.tree->topLevelItem(row)->text(2); }

// The first QDialog under the window, which is the import dialog that import_links opens.
QDialog* container_dialog(const QWidget& window) { return window.findChild<QDialog*>(); }

class ScreenTest : public ::testing::Test {
protected:
    ScreenTest() { EXPECT_GT(service.start(0), 0); }
    standin::StandinService service{link_test::quiet()};
    // Records the boxes the screens raise, so tests can read their titles and texts and queue
    // answers to questions.
    DialogRecorder& dialogs = DialogRecorder::install();
};

TEST_F(ScreenTest, RunFromTheButtonsChargesOnceAndNeverTwice) {
    // The screen loads the three pending rows when it is built. The stat label shows 3 x 20 = 60
    // points needed and arrives later, hence QTRY. A second press while the run is going starts
    // nothing, so exactly three parse requests go out. The points drop by 1000 - 60 = 940, and the
    // buttons return to idle.
    LinkWorkspace ws(service, 1000, 0);
    const auto ids = link_test::sample_ids(service, 3);
    ws.pend(kDuolink, ids);
    QWidget container;
    Header header(&container);
    const Quiet quiet;
    DuolinkScreen screen(&container, &header);
    QSignalSpy ended(&screen, &LinkScreen::run_ended);
    ASSERT_EQ(screen.tree->topLevelItemCount(), 3);
    EXPECT_EQ(screen.status_label->text(), "就绪 | 加载到3条未解析链接");
    QTRY_COMPARE(screen.stat_label->text(), QString("待解析数：3 | 需积分：60 | 剩余积分：1000"));

    QTest::mouseClick(screen.start_btn, Qt::LeftButton);
    screen.start_parse();   // a second press while the run is going starts nothing
    EXPECT_FALSE(screen.start_btn->isEnabled());
    EXPECT_TRUE(screen.stop_btn->isEnabled());
    ASSERT_TRUE(ended.wait(20000));
    QTRY_COMPARE(header.score->text(), QString("积分:940"));
    EXPECT_EQ(service.request_count("api/api/pddJx"), 3);
    EXPECT_EQ(word(screen, 2), "成功");
    EXPECT_EQ(screen.status_label->text(), "解析完成 | 总计处理 3/3 | 扣减积分 60");
    EXPECT_TRUE(screen.start_btn->isEnabled());
    EXPECT_FALSE(screen.pause_btn->isEnabled());

    // Start again without showing the page anew: the rows are decided already.
    screen.start_parse();
    ASSERT_TRUE(ended.wait(20000));
    EXPECT_EQ(service.request_count("api/api/pddJx"), 3);
    EXPECT_EQ(service.points(link_test::kPhone), 940);

    // display reloads from the store, where nothing is pending any more.
    screen.display();
    EXPECT_EQ(screen.tree->topLevelItemCount(), 0);
    EXPECT_EQ(screen.status_label->text(), "就绪 | 无未解析链接");
}

TEST_F(ScreenTest, ImportThroughTheDialogThenClearTheListOnly) {
    // The two links, separated by a blank line, cost 2 diamonds at 1 each out of 10. A row keeps
    // the link as pasted in column 1, so the spm parameter of the second link does not matter for
    // the first row.
    LinkWorkspace ws(service, 0, 10);
    QWidget container;
    Header header(&container);
    TaolinkScreen screen(&container, &header);
    QSignalSpy imported(&screen, &LinkScreen::import_done);
    screen.import_links();
    auto* dialog = container.findChild<QDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "导入链接");
    screen.link_text->setPlainText("https://item.taobao.com/item.htm?id=505\n\nhttps://item.taobao.com/item.htm?spm=1&id=511\n");
    screen.confirm_import(dialog);
    ASSERT_TRUE(imported.wait(10000));
    const auto seen = dialogs.taken();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, "导入成功");
    EXPECT_EQ(seen[0].text, "已导入2条数据！\n当前待解析总数：2 | 需钻石：2 | 剩余钻石：10");
    ASSERT_EQ(screen.tree->topLevelItemCount(), 2);
    EXPECT_EQ(screen.tree->topLevelItem(0)->text(1), "https://item.taobao.com/item.htm?id=505");
    EXPECT_EQ(word(screen, 0), "待解析");

    // Answering no to the question clears only the list. The following display reloads both rows
    // from the store.
    dialogs.queue_answer(false);
    screen.empty_parse();
    EXPECT_EQ(screen.tree->topLevelItemCount(), 0);
    EXPECT_EQ(dialogs.taken().back().text, "仅清空UI中的链接，数据库数据保留");
    screen.display();
    EXPECT_EQ(screen.tree->topLevelItemCount(), 2);
}

// The imported rows are listed before the box that tells of them, and the
// box shows over its own page: one that comes while the user is on another
// page waits until the link page is raised again.
TEST_F(ScreenTest, ImportedRowsComeBeforeTheBoxAndTheBoxWaitsForItsOwnPage) {
    // The screen and a second page share a stack. At each box, on_box notes the title, the parent,
    // how many rows are listed and whether the screen is visible. The first import stays on the
    // page, and its box appears over the screen with the row already listed. The second import
    // leaves the page before its checks return. No box appears then, though the row is listed. The
    // box appears once the page is raised and displayed, and a further display does not show it
    // again.
    LinkWorkspace ws(service, 1000, 0);
    const auto ids = link_test::sample_ids(service, 3);
    QWidget window;
    Header header(&window);
    auto* stack = new QStackedWidget(&window);
    auto* screen = new DuolinkScreen(stack, &header);
    auto* other = new QWidget(stack);
    stack->addWidget(screen);
    stack->addWidget(other);
    window.show();
    QSignalSpy imported(screen, &LinkScreen::import_done);
    struct AtTheBox {
        std::string title;
        const QWidget* parent;
        int rows;
        bool page_shown;
    };
    std::vector<AtTheBox> boxes;
    dialogs.on_box = [&](const RecordedDialog& d) {
        boxes.push_back({d.title, d.parent, screen->tree->topLevelItemCount(), screen->isVisible()});
    };
    auto import = [&](std::int64_t id, bool leave_the_page) {
        screen->import_links();
        screen->link_text->setPlainText(QString("https://mobile.yangkeduo.com/goods.html?goods_id=%1").arg(id));
        screen->confirm_import(container_dialog(window));
        // The page is switched before the event loop runs, so the import's answer arrives while
        // another page is shown.
        if (leave_the_page) stack->setCurrentWidget(other);   // before the checks are back
        ASSERT_TRUE(imported.wait(10000));
    };

    import(ids[0], false);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "导入成功");
    EXPECT_EQ(boxes[0].parent, screen);
    EXPECT_EQ(boxes[0].rows, 1);
    EXPECT_TRUE(boxes[0].page_shown);

    import(ids[1], true);
    EXPECT_EQ(boxes.size(), 1u);   // not over the other page
    EXPECT_EQ(screen->tree->topLevelItemCount(), 2);   // the row is listed all the same
    stack->setCurrentWidget(screen);
    screen->display();
    QTRY_COMPARE(boxes.size(), std::size_t{2});
    EXPECT_EQ(boxes[1].title, "导入成功");
    EXPECT_EQ(boxes[1].parent, screen);
    EXPECT_EQ(boxes[1].rows, 2);
    EXPECT_TRUE(boxes[1].page_shown);
    screen->display();
    QTest::qWait(20);
    EXPECT_EQ(boxes.size(), 2u);   // shown once
    EXPECT_EQ(screen->tree->topLevelItemCount(), 2);
    dialogs.on_box = nullptr;
}

TEST_F(ScreenTest, AnUnsettledChargeIsReportedAtTheNextStartAndAtClose) {
    // With charges refused, the run's 2 x 20 = 40 points stay owed. The local balance and the
    // header stay as they were. Once the faults are cleared, shutdown sends the owed charge, and
    // close_wait reports Done when the charge has gone out: 1000 - 40 = 960.
    LinkWorkspace ws(service, 1000, 0);
    const auto ids = link_test::sample_ids(service, 2);
    ws.pend(kDuolink, ids);
    QWidget container;
    Header header(&container);
    const Quiet quiet;
    service.set_fault("api/user/score", standin::Fault::Refused);
    {
        DuolinkScreen screen(&container, &header);
        QSignalSpy ended(&screen, &LinkScreen::run_ended);
        screen.start_parse();
        ASSERT_TRUE(ended.wait(20000));
        EXPECT_EQ(screen.status_label->text(), "解析完成 | 总计处理 2/2 | 积分扣减失败");
        EXPECT_EQ(ws.unsettled(kDuolink), 40);
        EXPECT_EQ(ws.local_balance(kDuolink), 1000);   // lowered only once the service takes it
        EXPECT_EQ(header.score->text(), "积分:0");

        service.clear_faults();
        screen.shutdown();   // the window closes
        QTRY_VERIFY_WITH_TIMEOUT(screen.close_wait() == CloseWait::Done, 10000);
        EXPECT_EQ(ws.unsettled(kDuolink), 0);
        EXPECT_EQ(service.points(link_test::kPhone), 960);
        EXPECT_EQ(ws.local_balance(kDuolink), 960);
    }

    // A charge left over when the program ended goes out at the next start.
    ASSERT_TRUE(ws.db().record_link_outcome("pdd", ids[0], std::int64_t{1}, 1, 20));
    DuolinkScreen next(&container, &header);
    QSignalSpy settled(&next, &LinkScreen::settle_done);
    ASSERT_TRUE(settled.wait(10000));
    EXPECT_EQ(ws.unsettled(kDuolink), 0);
    EXPECT_EQ(service.points(link_test::kPhone), 940);
    QTRY_COMPARE(header.score->text(), QString("积分:940"));
}

TEST_F(ScreenTest, ClearingTheStoreThatFailsSaysSoAndKeepsTheList) {
    LinkWorkspace ws(service, 1000, 0);
    ws.pend(kDuolink, {61, 62});
    // A trigger aborts every delete from pdd_jx, so clearing the store fails. Two boxes follow:
    // the question, answered yes, and an error. The list and the store keep both rows.
    ASSERT_TRUE(ws.db()._execute_query(
        "CREATE TRIGGER keep BEFORE DELETE ON pdd_jx BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END", {}, true));
    QWidget container;
    Header header(&container);
    const Quiet quiet;
    DuolinkScreen screen(&container, &header);
    // Drops any boxes already recorded, so that only this clear's boxes are counted.
    dialogs.taken();
    dialogs.queue_answer(true);
    screen.empty_parse();
    const auto seen = dialogs.taken();
    ASSERT_EQ(seen.size(), 2u);   // the question, then the outcome
    EXPECT_EQ(seen[1].kind, "error");
    EXPECT_EQ(seen[1].title, "错误");
    EXPECT_NE(seen[1].text, "已清空数据库和UI中的待解析链接");
    EXPECT_EQ(screen.tree->topLevelItemCount(), 2);
    EXPECT_EQ(ws.statuses(kDuolink).size(), 2u);
}

// The loading box: a shown top-level window that says "加载中...".
bool loading_box_shown() {
    // Hidden windows are skipped, so a loading box that has been closed is not found.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible()) continue;
        for (const QLabel* l : w->findChildren<QLabel*>())
            if (l->text() == "加载中...") return true;
    }
    return false;
}

// While the import's checks wait for the service, the loading box shows and
// nothing the import changes can be pressed; afterwards all is as before.
TEST_F(ScreenTest, TheImportChecksShowTheLoadingBoxAndHoldTheButtons) {
    // The slow service stalls the balance check for 1500 ms. That window is long enough to see the
    // loading box, the disabled import, start and clear buttons, and the status line while the
    // checks wait. A start_parse during that time starts no run. After the import, everything is
    // restored. A second import of the same id adds nothing, and the status falls back to what it
    // was before that import.
    standin::StandinOptions options = link_test::quiet();
    options.stall_time = std::chrono::milliseconds(1500);
    standin::StandinService slow(options);
    ASSERT_GT(slow.start(0), 0);
    LinkWorkspace ws(slow, 1000, 0);
    slow.set_fault("api/user/check", standin::Fault::Stall);
    QWidget window;
    Header header(&window);
    DuolinkScreen screen(&window, &header);
    window.show();
    QSignalSpy imported(&screen, &LinkScreen::import_done);
    screen.import_links();
    screen.link_text->setPlainText("goods_id=71");
    screen.confirm_import(container_dialog(window));
    EXPECT_TRUE(loading_box_shown());
    for (const QPushButton* b : {screen.import_btn, screen.start_btn, screen.clear_btn}) EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
    EXPECT_EQ(screen.status_label->text(), "导入中 | 正在核对余额…");
    screen.start_parse();   // Enter or a click that got through starts nothing
    EXPECT_FALSE(screen.run_in_progress());
    ASSERT_TRUE(imported.wait(10000));
    EXPECT_FALSE(loading_box_shown());
    for (const QPushButton* b : {screen.import_btn, screen.start_btn, screen.clear_btn}) EXPECT_TRUE(b->isEnabled());
    EXPECT_EQ(dialogs.taken().back().title, "导入成功");
    EXPECT_EQ(screen.status_label->text(), "就绪 | 加载到1条未解析链接");

    // An import that adds nothing leaves the status as it was.
    screen.import_links();
    screen.link_text->setPlainText("goods_id=71");
    screen.confirm_import(container_dialog(window));
    EXPECT_EQ(screen.status_label->text(), "导入中 | 正在核对余额…");
    ASSERT_TRUE(imported.wait(10000));
    EXPECT_EQ(dialogs.taken().back().text, "无符合条件的商品（已过滤重复或敏感词）");
    EXPECT_EQ(screen.status_label->text(), "就绪 | 加载到1条未解析链接");
}

// With the service unreachable: an import says the balance could not be
// read (not that it is too low), and a run leaves its links pending, says
// why on the row and stops in one line.
TEST_F(ScreenTest, AnUnreachableServiceIsSaidSoOnTheScreen) {
    // The service is stopped after both screens are built. Each import then reports that its
    // balance could not be read, with the connection reason in the unit of its line. The Duolink
    // run stops at once, with 0 of 2 processed. Both rows stay 待解析, and the first row carries the
    // reason as a preformatted tooltip.
    LinkWorkspace ws(service, 1000, 10);
    ws.pend(kDuolink, {81, 82});
    QWidget container;
    Header header(&container);
    const Quiet quiet;
    DuolinkScreen duo(&container, &header);
    TaolinkScreen tao(&container, &header);
    service.stop();
    struct Case {
        LinkScreen* screen;
        const char* line;
        const char* text;
    };
    for (const Case& c : {Case{&duo, "goods_id=83", "无法查询线路积分，未导入：无法连接服务器（Couldn't connect to server）"},
                          Case{&tao, "?id=83", "无法查询线路钻石，未导入：无法连接服务器（Couldn't connect to server）"}}) {
        QSignalSpy imported(c.screen, &LinkScreen::import_done);
        c.screen->import_links();
        c.screen->link_text->setPlainText(c.line);
        c.screen->confirm_import(container_dialog(container));
        ASSERT_TRUE(imported.wait(10000));
        const auto seen = dialogs.taken();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().title, "错误提示");
        EXPECT_EQ(seen.back().text, c.text);
    }

    QSignalSpy ended(&duo, &LinkScreen::run_ended);
    duo.start_parse();
    ASSERT_TRUE(ended.wait(20000));
    EXPECT_EQ(duo.status_label->text(), "解析已停止 | 已处理 0/2 | 服务器无法访问: 无法连接服务器（Couldn't connect to server）");
    EXPECT_EQ(word(duo, 0), "待解析");
    EXPECT_EQ(duo.tree->topLevelItem(0)->toolTip(2), "<p style='white-space:pre'>服务器无法访问: 无法连接服务器（Couldn't connect to server）</p>");
    EXPECT_EQ(word(duo, 1), "待解析");
    const std::map<std::int64_t, std::int64_t> pending{{81, 0}, {82, 0}};
    EXPECT_EQ(ws.statuses(kDuolink), pending);
}

// Start pressed the moment the ended run enables it again is taken.
TEST_F(ScreenTest, StartPressedAsSoonAsItIsEnabledStartsTheNextRun) {
    LinkWorkspace ws(service, 1000, 0);
    ws.pend(kDuolink, link_test::sample_ids(service, 1));
    QWidget container;
    Header header(&container);
    const Quiet quiet;
    DuolinkScreen screen(&container, &header);
    QSignalSpy ended(&screen, &LinkScreen::run_ended);

    // Watches Start. On the first event that enables it, the filter presses Start and records
    // whether a run actually began. Returning false lets the event reach the button as usual.
    struct PressWhenEnabled : QObject {
        LinkScreen* screen;
        std::optional<bool> taken;
        bool eventFilter(QObject* watched, QEvent* e) override {
            if (e->type() == QEvent::EnabledChange && static_cast<QWidget*>(watched)->isEnabled() && !taken) {
                screen->start_parse();
                taken = screen->run_in_progress();
            }
            return false;
        }
    } press;
    press.screen = &screen;
    // The filter goes on after the first start has disabled Start, so the first enabling it sees
    // is the end of that run.
    screen.start_parse();
    screen.start_btn->installEventFilter(&press);
    QTRY_VERIFY_WITH_TIMEOUT(press.taken.has_value(), 20000);
    EXPECT_TRUE(*press.taken);
    // Two run_ended signals confirm that the press made in the filter started a second run and
    // that it ended.
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 2, 20000);
    screen.start_btn->removeEventFilter(&press);
}

}  // namespace

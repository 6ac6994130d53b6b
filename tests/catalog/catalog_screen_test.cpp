#include <QMouseEvent>
// The catalogue page offscreen against the stand-in service.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>

#include <utility>

#include <gtest/gtest.h>

#include "catalog/card_frame.h"
#include "catalog/catalog_screen.h"
#include "common/codec.h"
#include "common/json_text.h"
#include "common/workers.h"
#include "dialog_recorder.h"
#include "loading_boxes.h"
#include "standin_service.h"
#include "store/settings.h"
#include "temp_dir.h"
#include "test_server.h"

namespace {

class CatalogScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        workdir = std::make_unique<ScopedWorkdir>(dir.path());
        recorder = &DialogRecorder::install();
        standin::StandinOptions options;
        options.log_requests = false;
        service = std::make_unique<standin::StandinService>(options);
        ASSERT_GT(service->start(), 0);
        // The category file must exist before a screen is built, because the category radios are
        // present right after open() with no search run.
        write_file(dir / "pdd_category.json", json_text::pretty(service->category_tree()));
        ASSERT_TRUE(Settings::install(service->program_settings()).ok());
        AppConsts().modify_token("Bearer " + service->issue_token("13800000000"));
    }
    // The screen goes first, then detached workers get up to 20 s to end, and pending events are
    // processed before the working directory is restored, so no worker still runs in the temporary
    // directory.
    void TearDown() override {
        screen.reset();
        EXPECT_TRUE(QTest::qWaitFor([] { return workers::running_detached() == 0; }, 20000));
        QApplication::processEvents();
        workdir.reset();
    }

    CatalogScreen& open() {
        host = std::make_unique<QWidget>();
        screen = std::make_unique<CatalogScreen>(host.get(), nullptr);
        // 1200×900 leaves the canvas room for more than one column of cards.
        host->resize(1200, 900);
        screen->resize(1200, 900);
        host->show();
        return *screen;
    }

    // Runs an action that starts a search and waits until its reply is shown.
    void searched(const std::function<void()>& action) {
        bool done = false;
        // Connected before the action so that a fast reply is caught, and disconnected afterwards
        // because the lambda captures this call's local done.
        auto c = QObject::connect(screen.get(), &CatalogScreen::search_finished, [&] { done = true; });
        action();
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 15000));
        QObject::disconnect(c);
    }

    // Gives the grid's canvas a viewport exactly `width` pixels wide.
    void set_canvas_width(int width) {
        QScrollArea* c = screen->canvas;
        // The viewport is the fixed width minus the vertical scroll bar; the assert confirms the
        // bar is taking its room, as it does once 30 cards overflow.
        c->setFixedWidth(width + c->verticalScrollBar()->sizeHint().width());
        QApplication::processEvents();
        ASSERT_EQ(c->viewport()->width(), width);
    }

    TempDir dir;
    std::unique_ptr<ScopedWorkdir> workdir;
    DialogRecorder* recorder = nullptr;
    std::unique_ptr<standin::StandinService> service;
    std::unique_ptr<QWidget> host;
    std::unique_ptr<CatalogScreen> screen;
};

TEST_F(CatalogScreenTest, FirstDisplaySendsOnlyTheSignOnce) {
    CatalogScreen& s = open();
    searched([&] { s.display(); });
    auto req = service->last_request("api/api/search");
    ASSERT_TRUE(req);
    // The first display sends only the sign, computed over no fields, and a second display sends
    // no new search.
    EXPECT_EQ(req->raw_query, "sign=" + codec::md5_hex(service->options().sign_key));
    EXPECT_EQ(s.is_loading, 0);
    EXPECT_EQ(s.data.size(), 30u);
    s.display();
    QTest::qWait(50);
    EXPECT_EQ(service->request_count("api/api/search"), 1);
}

// Enter in any field of the form searches, as "搜索" does.
TEST_F(CatalogScreenTest, EnterInAnyFieldSearches) {
    CatalogScreen& s = open();
    const std::pair<QLineEdit*, const char*> fields[] = {
        {s.id_entry, "rel_item_id"},          {s.title_entry, "title"},
        {s.price_start_entry, "price_start"}, {s.price_end_entry, "price_end"},
        {s.created_start_entry, "created_start"}, {s.created_end_entry, "created_end"},
        {s.sales_entry, "sales"}};
    int sent = 0;
    for (const auto& [field, name] : fields) {
        SCOPED_TRACE(name);
        // Each field is filled, submitted with Enter and cleared afterwards, so every request
        // carries only its own field set to "7".
        field->setText("7");
        searched([&] { QTest::keyClick(field, Qt::Key_Return); });
        EXPECT_EQ(service->request_count("api/api/search"), ++sent);
        EXPECT_EQ(service->last_request("api/api/search")->query_value(name), "7");
        field->clear();
    }
}

// Each search's loading box is a window of the main window, so a click in
// the main window cannot bury it, and it goes when its search has shown.
TEST_F(CatalogScreenTest, TheLoadingBoxStaysAboveTheMainWindowUntilItsSearchEnds) {
    CatalogScreen& s = open();
    bool done = false;
    auto c = QObject::connect(&s, &CatalogScreen::search_finished, [&] { done = true; });
    s.perform_search();
    auto boxes = loading_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    // The box is a 200×100 window of the host; a click on "搜索" while it shows starts a second
    // search with its own box, and both go once their searches end.
    EXPECT_TRUE(box_of(boxes[0], host.get()));
    EXPECT_EQ(boxes[0]->size(), QSize(200, 100));
    // The main window is clicked and raised: the box is still there, and the
    // main window still takes input.
    host->raise();
    host->activateWindow();
    QTest::mouseClick(s.search_btn, Qt::LeftButton);
    EXPECT_TRUE(boxes[0]->isVisible());
    EXPECT_EQ(loading_boxes().size(), 2u);   // the click's own search
    EXPECT_TRUE(QTest::qWaitFor([&] { return loading_boxes().empty(); }, 15000));
    EXPECT_TRUE(done);
    QObject::disconnect(c);
}

// The box belongs to the catalogue page: it is hidden while another page is
// on show and back when the catalogue is.
TEST_F(CatalogScreenTest, TheLoadingBoxHidesWhileAnotherPageIsShown) {
    auto* stack = new QStackedWidget;
    // The stack takes the host's place, and the screen is added as its first page so that
    // switching pages hides and shows the box.
    host.reset(stack);
    screen = std::make_unique<CatalogScreen>(stack, nullptr);
    stack->addWidget(screen.get());
    auto* other = new QWidget(stack);
    stack->addWidget(other);
    stack->resize(1200, 900);
    stack->show();
    bool done = false;
    auto c = QObject::connect(screen.get(), &CatalogScreen::search_finished, [&] { done = true; });
    screen->perform_search();
    ASSERT_EQ(loading_boxes().size(), 1u);
    stack->setCurrentWidget(other);
    EXPECT_TRUE(loading_boxes().empty());
    stack->setCurrentWidget(screen.get());
    EXPECT_EQ(loading_boxes().size(), 1u);
    stack->setCurrentWidget(other);
    // The search ends while the other page is on show; on coming back, its box is gone as well.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 15000));
    stack->setCurrentWidget(screen.get());
    EXPECT_TRUE(loading_boxes().empty());   // the search's box went with it
    QObject::disconnect(c);
}

TEST_F(CatalogScreenTest, ColumnsFollowTheCanvasWidth) {
    CatalogScreen& s = open();
    searched([&] { s.perform_search(); });
    // Built once, at the width the canvas gets: showing it rebuilds nothing.
    ASSERT_FALSE(s.all_item_frames.empty());
    const int built_columns = s.max_columns;
    QPointer<CardFrame> built(s.all_item_frames[0]);
    // After the wait the same card still exists, so showing the page built the grid only once.
    QTest::qWait(100);
    EXPECT_GT(built_columns, 1);
    EXPECT_EQ(s.max_columns, built_columns);
    EXPECT_FALSE(built.isNull());

    set_canvas_width(700);
    EXPECT_EQ(s.max_columns, 5);
    ASSERT_EQ(s.all_item_frames.size(), 30u);
    QPointer<CardFrame> first(s.all_item_frames[0]);
    // 839 px still divides to 5 columns, so the cards are kept; at 840 the grid becomes 6 columns
    // and is rebuilt, which deletes the old cards.
    set_canvas_width(839);
    EXPECT_EQ(s.max_columns, 5);
    EXPECT_EQ(first.data(), s.all_item_frames[0]);   // nothing rebuilt
    set_canvas_width(840);
    EXPECT_EQ(s.max_columns, 6);
    EXPECT_TRUE(first.isNull());
}

TEST_F(CatalogScreenTest, SelectionRules) {
    CatalogScreen& s = open();
    searched([&] { s.perform_search(); });
    set_canvas_width(700);
    CardFrame* card = s.all_item_frames[2];
    // A click marks the card as selected, records the goods and opens a preview window.
    s.on_item_click(card, s.data[2]);
    EXPECT_TRUE(card->looks_selected());
    ASSERT_EQ(s.selected_data.size(), 1u);
    ASSERT_TRUE(s.new_window);
    EXPECT_EQ(s.new_window->windowTitle(), "图片预览");

    s.select_all();
    EXPECT_EQ(s.selected_data.size(), 30u);   // each goods once
    EXPECT_EQ(s.selected_items.size(), 30u);

    s.cancel_selection();
    EXPECT_TRUE(s.selected_data.empty());
    EXPECT_FALSE(card->looks_selected());

    // After a re-layout the goods stays selected, no card looks it, and
    // clicking the new card selects the goods a second time.
    s.on_item_click(s.all_item_frames[2], s.data[2]);
    set_canvas_width(840);
    EXPECT_TRUE(s.selected_items.empty());
    EXPECT_EQ(s.selected_data.size(), 1u);
    s.on_item_click(s.all_item_frames[2], s.data[2]);
    EXPECT_EQ(s.selected_data.size(), 2u);
    s.on_item_click(s.all_item_frames[2], s.data[2]);   // unselect: one entry leaves
    EXPECT_EQ(s.selected_data.size(), 1u);

    s.is_loading = 1;
    // Drains earlier boxes so only the click's box is counted; while a load is in progress, a
    // click only asks the user to wait.
    recorder->taken();
    s.on_item_click(s.all_item_frames[3], s.data[3]);
    auto boxes = recorder->taken();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "请等待加载完成");
}

TEST_F(CatalogScreenTest, PagingBoxesAndCopy) {
    CatalogScreen& s = open();
    searched([&] { s.perform_search(); });
    const int before = service->request_count("api/api/search");
    s.selected_data.push_back(s.data[0]);
    // On page 1, going back clears the selection without sending a search.
    s.prev_page();   // page 1: nothing is sent
    EXPECT_TRUE(s.selected_data.empty());
    EXPECT_EQ(service->request_count("api/api/search"), before);

    for (auto [text, box] : {std::pair{"0", "页码必须大于0"}, std::pair{"x", "请输入有效的页码"}}) {
        s.page_entry->setText(text);
        recorder->taken();
        s.turn_page();
        auto boxes = recorder->taken();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "错误");
        EXPECT_EQ(boxes[0].text, box);
    }
    // The page text is trimmed, so " 2 " loads page 2 and updates the label.
    s.page_entry->setText(" 2 ");
    searched([&] { s.turn_page(); });
    EXPECT_EQ(s.current_page, 2);
    EXPECT_EQ(service->last_request("api/api/search")->query_value("page"), "2");
    EXPECT_EQ(s.page_label->text(), "第 2 页");

    // The id is dumped as JSON, so a text id would appear in quotes in both the clipboard and the
    // box.
    const std::string id = nlohmann::ordered_json(s.data[4].raw["relItemId"]).dump();
    s.current_item = s.data[4];
    recorder->taken();
    s.copy_id();
    auto boxes = recorder->taken();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].kind, "clipboard");
    EXPECT_EQ(boxes[0].text, id);
    EXPECT_EQ(boxes[1].text, "已复制商品 ID: " + id);
}

TEST_F(CatalogScreenTest, CategoryChoiceSearchesWithItsIds) {
    CatalogScreen& s = open();
    ASSERT_GT(s.category_radios1.size(), 1u);
    const std::int64_t first_id = s.pdd_first_category[1].id;
    // Choosing a first-level category searches with its id and opens the second row; choosing a
    // second-level entry then adds pdd_second_id, and every goods shown belongs to the first
    // category.
    searched([&] { s.category_radios1[1]->click(); });
    EXPECT_EQ(service->last_request("api/api/search")->query_value("pdd_first_id"), std::to_string(first_id));
    EXPECT_TRUE(s.categories_expanded);
    ASSERT_GT(s.category_radios2.size(), 1u);
    searched([&] { s.category_radios2[1]->click(); });
    EXPECT_EQ(service->last_request("api/api/search")->query_value("pdd_second_id"),
              std::to_string(s.pdd_second_category[1].id));
    for (const auto& g : s.data) EXPECT_EQ(g.raw["pddFirstId"], first_id);

    s.combo->setEditText("500");
    // Reset drops both category ids but takes perPage from the combo's edit text, 500, and the
    // first row goes back to "全部", collapsed and checked.
    searched([&] { s.reset_search(); });
    EXPECT_FALSE(service->last_request("api/api/search")->query_value("pdd_first_id"));
    EXPECT_EQ(service->last_request("api/api/search")->query_value("perPage"), "500");
    EXPECT_EQ(s.first_label->text(), "全部");
    EXPECT_FALSE(s.categories_expanded);
    EXPECT_EQ(s.pdd_first_category[0].id, 0);
    EXPECT_TRUE(s.category_radios1[0]->isChecked());    // the row shows the filter applied
    EXPECT_FALSE(s.category_radios1[1]->isChecked());
}

}  // namespace

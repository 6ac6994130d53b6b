// The catalogue page's frame and its search side.
#include "catalog/catalog_screen.h"
#include "common/diagnostics.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "catalog/splash_box.h"
#include "common/dialogs.h"
#include "common/flow_layout.h"
#include "common/ui.h"
#include "common/workers.h"
#include "store/settings.h"

// Counts the searches whose worker thread has not ended yet. The mutex guards running, and the
// condition variable wakes the destructor when running falls to zero. Each worker holds it through
// a shared_ptr, so its last decrement and notify still reach live memory even if the destructor
// wakes and returns straight away.
struct SearchTracker {
    std::mutex mu;
    std::condition_variable cv;
    int running = 0;
};

namespace {

// The width is the width of '0' times chars, plus 10 px. For example, a 7 px digit and 10 chars
// give 80 px, so each field keeps a fixed size however the form row wraps.
QLineEdit* form_field(QWidget* parent, int chars) {
    auto* e = new QLineEdit(parent);
    e->setFixedWidth(e->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars + 10);
    e->setStyleSheet("QLineEdit { background: #ffffff; }");
    return e;
}

}  // namespace

// The form, the category box and the paging bar are stacked first. The grid area is added last
// with stretch 1, so any extra height goes to the goods grid and not to the bars.
CatalogScreen::CatalogScreen(QWidget* container, PageController* controller)
    : Page(container, controller), db_(std::make_shared<SQLiteCache>()), searches_(std::make_shared<SearchTracker>()) {
    placeholder_image = Settings::text("placeholder_image");
    ui::set_background(this, "#fff");

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    build_form(outer);
    build_category_box(outer);
    build_paging_bar(outer);

    grid_area = new QWidget(this);
    auto* grid_layout = new QVBoxLayout(grid_area);
    grid_layout->setContentsMargins(10, 10, 10, 10);
    outer->addWidget(grid_area, 1);

    menu = new QMenu(this);
    // The context menu has one action, copy_id.
    menu->addAction("复制", this, &CatalogScreen::copy_id);
}

// The event filter is taken off the canvas viewport first, so no viewport event reaches a screen
// that is being destroyed. Then the GUI thread blocks until every search worker has decremented
// running.
CatalogScreen::~CatalogScreen() {
    if (canvas) canvas->viewport()->removeEventFilter(this);
    canvas = nullptr;
    std::unique_lock lock(searches_->mu);
    searches_->cv.wait(lock, [&] { return searches_->running == 0; });
}

namespace {
// Holds a row at its natural width and never makes the page wider than the
// window: what does not fit is cut off at the right edge.
class ClipHolder : public QWidget {
public:
    // The horizontal policy Ignored, together with a width hint of 0, keeps the parent layout from
    // taking its width from the row.
    explicit ClipHolder(QWidget* parent) : QWidget(parent), row_(new QWidget(this)) {
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }
    QWidget* row() const { return row_; }
    QSize sizeHint() const override { return {0, row_->sizeHint().height()}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent*) override { fit(); }
    // A layout request is taken as a sign that the row's hint may have changed, so the row is
    // refitted.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::LayoutRequest) fit();
        return QWidget::event(e);
    }

private:
    // The row gets the larger of the holder width and its own natural width. Example: with a hint
    // of 900 in a 700 px holder, the row is 900 wide and its right 200 px are clipped.
    // updateGeometry lets the parent layout pick up a changed hint height.
    void fit() {
        const QSize hint = row_->sizeHint();
        row_->setGeometry(0, 0, std::max(width(), hint.width()), hint.height());
        updateGeometry();
    }
    QWidget* row_;
};

// The returned layout belongs to the holder's inner row, while the holder itself is what goes into
// outer.
QHBoxLayout* clipped_row(QWidget* parent, QVBoxLayout* outer) {
    auto* holder = new ClipHolder(parent);
    outer->addWidget(holder);
    return new QHBoxLayout(holder->row());
}
}  // namespace

void CatalogScreen::build_form(QVBoxLayout* outer) {
    // The fields keep their widths; on a narrow window the row wraps, so the
    // buttons at its end never leave the screen.
    auto* form_row = new QWidget(this);
    ui::set_background(form_row, "#fff");
    auto* flow = new FlowLayout(form_row, 14, 4);
    flow->setContentsMargins(10, 5, 10, 5);
    // Each group becomes one FlowLayout item, so a label and its field, or the two price fields,
    // wrap as a unit and never split across lines.
    auto group = [&](std::initializer_list<QWidget*> widgets) {
        auto* g = new QWidget(form_row);
        auto* row = new QHBoxLayout(g);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        for (QWidget* w : widgets) row->addWidget(w);
        flow->addWidget(g);
    };
    auto label = [this](const char* text) {
        auto* l = new QLabel(text, this);
        l->setStyleSheet("background: #fff;");
        return l;
    };
    // Widths are given in digit widths through form_field: 10, 15, 8 and 12 characters.
    id_entry = form_field(this, 10);
    title_entry = form_field(this, 15);
    price_start_entry = form_field(this, 8);
    price_end_entry = form_field(this, 8);
    created_start_entry = form_field(this, 12);
    created_end_entry = form_field(this, 12);
    sales_entry = form_field(this, 12);
    search_btn = new QPushButton("搜索", this);
    reset_btn = new QPushButton("重置", this);
    group({label("ID"), id_entry});
    group({label("关键字"), title_entry});
    group({label("价格"), price_start_entry, label("-"), price_end_entry});
    group({label("日期起(例:2026-01-01)"), created_start_entry});
    group({label("日期止(例:2026-01-01)"), created_end_entry});
    group({label("销量"), sales_entry});
    group({search_btn, reset_btn});
    outer->addWidget(form_row);
    connect(search_btn, &QPushButton::clicked, this, &CatalogScreen::perform_search);
    // Enter in any field searches, as "搜索" does.
    for (QLineEdit* e : {id_entry, title_entry, price_start_entry, price_end_entry, created_start_entry,
                         created_end_entry, sales_entry})
        connect(e, &QLineEdit::returnPressed, this, &CatalogScreen::perform_search);
    connect(reset_btn, &QPushButton::clicked, this, &CatalogScreen::reset_search);
}

void CatalogScreen::build_paging_bar(QVBoxLayout* outer) {
    // The bar sits in a ClipHolder. On a narrow window its right end (page size, 全选, 取消, 下载) is
    // cut off rather than making the page wider.
    auto* row = clipped_row(this, outer);
    row->setContentsMargins(10, 5, 10, 10);
    row->setSpacing(10);
    prev_btn = new QPushButton("上一页", this);
    page_label = new QLabel(this);
    page_label->setStyleSheet("background: #fff;");
    next_btn = new QPushButton("下一页", this);
    turn_btn = new QPushButton("转到", this);
    page_entry = form_field(this, 10);
    auto* page_word = new QLabel("页", this);
    page_word->setStyleSheet("background: #fff;");
    combo = new QComboBox(this);
    // The combo is editable and form() sends its current text as per_page, so a typed value is
    // sent as well as 30 or 500.
    combo->setEditable(true);
    combo->addItems({"30", "500"});
    combo->setCurrentIndex(0);
    select_all_btn = new QPushButton("全选", this);
    cancel_btn = new QPushButton("取消", this);
    download_btn = new QPushButton("下载", this);
    for (QWidget* w : std::initializer_list<QWidget*>{prev_btn, page_label, next_btn, turn_btn, page_entry, page_word})
        row->addWidget(w);
    // The stretch pushes the page-size box and the selection buttons to the right end, away from
    // the paging controls.
    row->addStretch(1);
    for (QWidget* w : std::initializer_list<QWidget*>{combo, select_all_btn, cancel_btn, download_btn}) row->addWidget(w);
    // This call must come after page_label exists. It shows the initial current_page of 1.
    set_page_label();
    connect(prev_btn, &QPushButton::clicked, this, &CatalogScreen::prev_page);
    connect(next_btn, &QPushButton::clicked, this, &CatalogScreen::next_page);
    connect(turn_btn, &QPushButton::clicked, this, &CatalogScreen::turn_page);
    connect(select_all_btn, &QPushButton::clicked, this, &CatalogScreen::select_all);
    connect(cancel_btn, &QPushButton::clicked, this, &CatalogScreen::cancel_selection);
    connect(download_btn, &QPushButton::clicked, this, &CatalogScreen::down);
}

// For example, current_page 3 gives "第 3 页".
void CatalogScreen::set_page_label() { page_label->setText("第 " + QString::number(current_page) + " 页"); }

// Takes a snapshot of the form as std::string (UTF-8 from toStdString). The category ids and the
// page come from members, and per_page comes from the combo's text.
SearchForm CatalogScreen::form() const {
    SearchForm f;
    f.rel_item_id = id_entry->text().toStdString();
    f.title = title_entry->text().toStdString();
    f.price_start = price_start_entry->text().toStdString();
    f.price_end = price_end_entry->text().toStdString();
    f.created_start = created_start_entry->text().toStdString();
    f.created_end = created_end_entry->text().toStdString();
    f.sales = sales_entry->text().toStdString();
    f.first_option = first_option;
    f.second_option = second_option;
    f.current_page = current_page;
    f.per_page = combo->currentText().toStdString();
    return f;
}

// Setting is_loading is a side effect of building the fields; show_reply clears it when the reply
// arrives.
http::Fields CatalogScreen::search_params() {
    is_loading = 1;
    return ::search_params(form(), Settings::text("sign_key"));
}

std::string CatalogScreen::get_sign(http::Fields& params) { return ::get_sign(params, Settings::text("sign_key")); }

// The card pointers and their goods are kept as two parallel lists, so they are always cleared
// together.
void CatalogScreen::clear_selection_lists() {
    selected_items.clear();
    selected_data.clear();
}

// The is_display flag makes this run once per screen. The first search sends only a sign computed
// over an empty field set, with no form filters.
void CatalogScreen::display() {
    if (is_display) return;
    is_display = 1;
    clear_selection_lists();
    http::Fields none;
    search_data({{"sign", get_sign(none)}});
}

// The page must be set before search_params runs, because form() reads current_page into the
// request.
void CatalogScreen::start_search(std::int64_t page) {
    clear_selection_lists();
    current_page = page;
    set_page_label();
    search_data(search_params());
}

// A new search always starts at page 1.
void CatalogScreen::perform_search() { start_search(1); }

// Shows a SplashBox, counts the search, and runs the request on a detached thread with its own
// CatalogClient. The result is posted back to the GUI thread, where show_reply or the else branch
// disposes of the box.
void CatalogScreen::search_data(const http::Fields& params) {
    auto* box = new SplashBox(this);
    QPointer<CatalogScreen> self(this);
    auto tracker = searches_;
    {
        // The increment happens before the thread starts. Otherwise the destructor could see zero
        // and return while a worker is about to run.
        std::lock_guard lock(tracker->mu);
        ++tracker->running;
    }
    // The placeholder address is copied so the worker never reads a screen member.
    const std::string placeholder = placeholder_image;
    // The count of running searches drops however the worker ends, and a
    // search that fails on its way still closes its box and ends its run.
    struct Running {
        explicit Running(std::shared_ptr<SearchTracker> t) : tracker(std::move(t)) {}
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
        std::shared_ptr<SearchTracker> tracker;
        ~Running() {
            std::lock_guard lock(tracker->mu);
            --tracker->running;
            tracker->cv.notify_all();
        }
    };
    // The QPointer is checked only on the GUI thread, inside the posted call, where the screen
    // cannot be destroyed concurrently.
    auto hand_over = [self, box](std::vector<GoodsItem> items, std::optional<std::string> error) {
        ui::post([self, items = std::move(items), error, box]() mutable {
            if (self) self->show_reply(std::move(items), error, box);
            else delete box;
        });
    };
    // The screen waits for its searches itself: not a worker that ends with the process.
    std::thread([running = std::make_shared<Running>(tracker), params, placeholder, hand_over] {
        workers::run_guarded(
            [&] {
                CatalogClient client;
                std::string failure;
                const ServerResult reply = client.list(params, &failure);
                auto goods = search_goods(reply, failure);
                if (!goods) return hand_over({}, goods.error());
                hand_over(load_data(*goods, placeholder), std::nullopt);
            },
            [&](const std::string& error) { hand_over({}, error); });
    }).detach();
}

// On success, data is replaced and the cards are built while the box is still up. The box is
// deleted on both paths, and search_finished is emitted last, after any error has been reported.
void CatalogScreen::show_reply(std::vector<GoodsItem> goods, std::optional<std::string> error, SplashBox* box) {
    if (!error) {
        data = std::move(goods);
        create_image_text_list(box);
    }
    delete box;
    is_loading = 0;
    if (error) {
        // The cards on show stay, and so do their goods: a card on the
        // screen always answers its clicks. The user is told the page on
        // show is not the one asked for.
        print_line("搜索失败: " + *error);
        // While the main window is closing, the failure is only printed and no dialog is opened.
        if (!closing_) dialogs().error(this, "错误提示", "搜索失败：" + *error);
    }
    emit search_finished();
}

// Returns every filter to its empty state and then searches page 1: the text fields, both category
// ids set to 0, both labels set to "全部", and the second-level radios and choices dropped.
void CatalogScreen::reset_search() {
    for (QLineEdit* e : {id_entry, title_entry, price_start_entry, price_end_entry, created_start_entry,
                         created_end_entry, sales_entry})
        e->clear();
    first_option = 0;
    second_option = 0;
    first_label->setText("全部");
    second_label->setText("全部");
    // The first row shows "全部" chosen again, as the filter now is.
    for (std::size_t i = 0; i < category_radios1.size() && i < pdd_first_category.size(); ++i)
        if (pdd_first_category[i].id == 0) category_radios1[i]->setChecked(true);
    // The radios are deleted, and their pointers are cleared from the vector right after, so no
    // dangling pointer stays in the vector.
    for (QRadioButton* r : category_radios2) delete r;
    category_radios2.clear();
    pdd_second_category.clear();
    // toggle_categories is called only while categories_expanded is set.
    if (categories_expanded) toggle_categories();
    start_search(1);
}

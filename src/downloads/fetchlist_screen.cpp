// The download list page's frame, counters and run control.
#include "downloads/fetchlist_screen.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

#include "records/goods_files.h"
#include "common/ui.h"

namespace {

// Builds a coloured strip with a horizontal layout already installed; callers reach that layout
// through layout() and add their widgets to it.
QWidget* bar(QWidget* parent, const char* color, int side, int vertical) {
    auto* w = new QWidget(parent);
    ui::set_background(w, color);
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(side, vertical, side, vertical);
    row->setSpacing(5);
    return w;
}

}  // namespace

// The builders must run in this order: build_list reads header_area's widget width and places
// header_area beside the list, so build_header has to come first.
FetchlistScreen::FetchlistScreen(QWidget* container, PageController* controller)
    : Page(container, controller), db_(std::make_shared<SQLiteCache>()) {
    ui::set_background(this, "#ffffff");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    build_top_bar();
    build_header();
    build_list();
    // The wheel scrolls the list wherever the pointer is in the program.
    qApp->installEventFilter(this);
}

// The filter is removed first, so no wheel event reaches a page that is being torn down; run_ is
// then reset while the other members still exist.
FetchlistScreen::~FetchlistScreen() {
    qApp->removeEventFilter(this);
    run_.reset();
}

void FetchlistScreen::build_top_bar() {
    QWidget* top = bar(this, "#fff", 5, 10);
    auto* row = static_cast<QHBoxLayout*>(top->layout());
    wait_btn = new QPushButton("下载中:0", top);
    complete_btn = new QPushButton("已完成:0", top);
    run_btn = new QPushButton("开始下载", top);
    row->addWidget(wait_btn);
    row->addWidget(complete_btn);
    row->addWidget(run_btn);
    row->addStretch(1);
    connect(run_btn, &QPushButton::clicked, this, &FetchlistScreen::queue_run);
    layout()->addWidget(top);
}

void FetchlistScreen::show_counters() {
    wait_btn->setText(QString("下载中:%1").arg(wait_nums));
    complete_btn->setText(QString("已完成:%1").arg(complete_nums));
}

// The counters are read again from the database each time the page is shown: waiting rows come
// from the down table, and completed rows are records marked 成功. The setting is read again too, so
// a folder change takes effect at the next start.
void FetchlistScreen::display() {
    wait_nums = db_->search_down_count("down");
    complete_nums = db_->search_record_count("record", DbValue{std::string("成功")});
    show_counters();
    setting_result = db_->get_setting();
}

// Empty when there is no setting row or it has fewer than two columns; a second column that db_int
// cannot read gives 0.
std::optional<std::int64_t> FetchlistScreen::folder_type() const {
    if (!setting_result || setting_result->size() < 2) return std::nullopt;
    // Any value but the whole number 1 means the default folder.
    return db_int((*setting_result)[1]).value_or(0);
}

void FetchlistScreen::queue_run() {
    if (begin() == 1) {
        stop_run();
    } else if (!run_active()) {
        start_run();
    }
    // Stopping: the button stays disabled until the consumer has ended.
}

void FetchlistScreen::start_run() {
    // Rows and labels from the previous run are dropped before the table is read again. A table
    // that cannot be read counts as empty, and then no run starts.
    clear_rows();
    auto rows = db_->get_table_content("down");
    down_result = rows ? std::move(rows.value()) : std::vector<DbRow>{};
    if (down_result.empty()) {
        run_btn->setText("开始下载");
        return;
    }
    load_more_rows();
    (void)goods_files::file_has();

    // Each start takes a new serial. Queued callbacks compare it, so results from an earlier run
    // that arrive late never touch the new rows or the button.
    const std::uint64_t serial = ++run_serial_;
    fetchlist::FetchRun::Callbacks calls;
    // The page outlives the run (its destructor joins it), so posting to it is safe.
    calls.handled = [this, serial](const fetchlist::Handled& h) {
        QMetaObject::invokeMethod(
            this, [this, serial, h] { if (serial == run_serial_) apply_handled(h); }, Qt::QueuedConnection);
    };
    calls.all_processed = [this, serial] {
        QMetaObject::invokeMethod(
            this, [this, serial] { if (serial == run_serial_) run_btn->setText("开始下载"); }, Qt::QueuedConnection);
    };
    calls.consumer_ended = [this, serial] {
        QMetaObject::invokeMethod(
            this, [this, serial] { if (serial == run_serial_) on_consumer_ended(); }, Qt::QueuedConnection);
    };
    // The run gets the shared database handle, the rows and the folder mode read at the last
    // display().
    run_ = std::make_unique<fetchlist::FetchRun>(db_, down_result, folder_type(), std::move(calls));
    run_btn->setText("停止");
    run_->start();
}

// The button stays disabled until on_consumer_ended enables it again, so no new run starts while
// this one is winding down.
void FetchlistScreen::stop_run() {
    run_->stop();
    run_btn->setText("开始下载");
    run_btn->setEnabled(false);
}

void FetchlistScreen::shutdown() {
    if (begin() == 1) stop_run();
}

CloseWait FetchlistScreen::close_wait() const { return run_active() ? CloseWait::UntilFinished : CloseWait::Done; }

// Runs on the GUI thread. join is called before reset, so the run object is destroyed only after
// join returns.
void FetchlistScreen::on_consumer_ended() {
    run_->join();
    run_.reset();
    run_btn->setText("开始下载");
    run_btn->setEnabled(true);
    emit run_ended();
}

// Only a written outcome moves a row from waiting to completed, so 5 waiting and 2 completed
// become 4 and 3. Results are stored by row index in four_labels and five_labels so that rows
// built later by make_row can show them. Labels exist only for indices below loaded_rows, so only
// those rows are updated here.
void FetchlistScreen::apply_handled(const fetchlist::Handled& h) {
    const bool ok = h.outcome == fetchlist::Outcome::written;
    if (ok) {
        ++complete_nums;
        --wait_nums;
        show_counters();
    }
    four_labels[h.index] = ok ? h.path_text : std::string();
    five_labels[h.index] = ok ? "完成" : "失败";
    if (h.index < static_cast<std::size_t>(loaded_rows)) {
        if (ok) labels[h.index][3]->setText(QString::fromStdString(h.path_text));
        labels[h.index][4]->setText(QString::fromStdString(five_labels[h.index]));
    }
}

// Installed on the application, so it sees wheel events for every object in the program.
bool FetchlistScreen::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Wheel) return Page::eventFilter(watched, event);
    // Every wheel turn reaches its window first; taking it there sees it once,
    // whatever widget then gets it.
    if (watched->isWindowType()) {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        const QPoint d = wheel->angleDelta();
        // The vertical delta is used first; a purely horizontal turn still scrolls the list, using
        // the sign of its x delta.
        on_mousewheel(d.y() != 0 ? d.y() : d.x());
        // Returning false lets the event carry on to its target widget.
        return false;
    }
    // The list scrolls only through the handler above, never twice.
    if (canvas && (watched == canvas->viewport() || watched == canvas->verticalScrollBar())) return true;
    return Page::eventFilter(watched, event);
}

/*
 * Builds and runs the main window: a navigation column with one button per page spec, a header of
 * balance and user labels, and a stacked container holding every page. Clicking a button calls
 * show_frame, which restyles the buttons and raises the page found by its class key. A close is
 * refused and retried on a timer until pages_done reports that no page still holds it.
 */
#include "startup/shell_screen.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "common/dialogs.h"
#include "common/icon_label.h"
#include "common/ui.h"
#include "startup/header_frame.h"
#include "startup/shell_pages.h"
#include "startup/shell_widgets.h"
#include "startup/topup_dialog.h"
#include "startup/window_factories.h"

namespace {
const char* const kNavStyle =
    "QPushButton { background: %1; color: #ffffff; border: 0; }"
    "QPushButton:pressed { background: #005aff; color: #ffffff; }";
}

ShellScreen::ShellScreen() { build(shell_pages()); }

ShellScreen::ShellScreen(const std::vector<PageSpec>& page_specs) { build(page_specs); }

void ShellScreen::build(const std::vector<PageSpec>& specs) {
    setWindowTitle(ui::qs(consts.window_title()));
    ui::set_window_icon(this, consts.ico);
    setAttribute(Qt::WA_DeleteOnClose);
    ui::set_background(this, "#ffffff");

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    navigation_frame = new QFrame(this);
    ui::set_background(navigation_frame, "#007eff");
    auto* nav_layout = new QVBoxLayout(navigation_frame);
    nav_layout->setContentsMargins(0, 0, 0, 0);
    nav_layout->setSpacing(0);
    outer->addWidget(navigation_frame);

    ShellWidgets widgets(this);
    widgets.logo(navigation_frame, nav_layout);

    QFont nav_font;
    nav_font.setFamilies({"黑体", "SimHei", ui::chinese_font_family()});
    nav_font.setPointSize(12);
    const QFontMetrics fm(nav_font);
    // Button fields are filled by spec position; with fewer specs (the test constructor) the later
    // fields stay null, and specs beyond the seventh get a button but no field.
    QPushButton** fields[] = {&goods_btn, &down_btn, &history_btn, &setting_btn, &format_btn, &pdd_btn, &tb_btn};
    for (std::size_t i = 0; i < specs.size(); ++i) {
        auto* b = new QPushButton(specs[i].nav_text, navigation_frame);
        b->setFont(nav_font);
        // Width is twenty '0' advances plus 8 pixels, height two line spacings plus 8: with a
        // 10-pixel digit and 18-pixel line spacing the button is 208 by 44.
        b->setFixedSize(fm.horizontalAdvance(QLatin1Char('0')) * 20 + 8, fm.lineSpacing() * 2 + 8);
        b->setStyleSheet(QString(kNavStyle).arg("#007eff"));
        b->setCursor(Qt::PointingHandCursor);
        if (i == 0) nav_layout->addSpacing(40);
        nav_layout->addWidget(b);
        if (i < std::size(fields)) *fields[i] = b;
        buttons_.emplace_back(specs[i].button_name, b);
        // The key and name are copied into std::string so the click handler does not depend on the
        // spec vector outliving build.
        const std::string page_class = specs[i].page_class, name = specs[i].button_name;
        connect(b, &QPushButton::clicked, this, [this, page_class, name] { show_frame(page_class, name); });
    }
    nav_layout->addStretch(1);

    auto* right = new QVBoxLayout;
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    outer->addLayout(right, 1);

    top = new HeaderFrame(this);
    top->setFixedHeight(50);
    ui::set_background(top, "#ffffff");
    right->addWidget(top);
    charge = widgets.charge_ico(top);
    score = widgets.score_ico(top);
    charge1 = widgets.charge_ico1(top);
    score1 = widgets.score_ico1(top);
    user = widgets.user_ico(top);
    connect(charge, &ClickLabel::clicked, this, &ShellScreen::show_input_dialog);
    connect(charge1, &ClickLabel::clicked, this, &ShellScreen::show_input_dialog1);

    cache = std::make_shared<SQLiteCache>();
    // widgets is copied into the thread; its label updates reach the window through posted calls
    // guarded by a QPointer.
    profile_thread_ = std::thread([widgets]() mutable { widgets.load_data(); });

    container = new QStackedWidget(this);
    ui::set_background(container, "#fff");
    right->addWidget(container, 1);
    for (const auto& spec : specs) {
        Page* p = spec.make(container, this);
        // A page never makes the window wider than the screen: what does
        // not fit is cut off.
        p->setMinimumSize(1, 1);
        pages[spec.page_class] = p;
        nav_texts_[spec.page_class] = spec.nav_text;
        container->addWidget(p);
    }

    // If no CatalogScreen page was built, show_frame only restyles the buttons and shows nothing.
    show_frame("CatalogScreen", "goods_btn");
}

ShellScreen::~ShellScreen() {
    // The profile load does not end with the process; its time-out bounds the wait.
    if (profile_thread_.joinable()) profile_thread_.join();
}

void ShellScreen::closeEvent(QCloseEvent* event) {
    // Later requests while waiting are ignored; the timer sets close_ready_ and calls close()
    // again, which then reaches QWidget::closeEvent and, with WA_DeleteOnClose, deletes the
    // window.
    if (!close_ready_) {
        if (!closing_) begin_close();
        if (!close_ready_) {
            // The window stays up and keeps painting until the pages are done.
            event->ignore();
            return;
        }
    }
    QWidget::closeEvent(event);
}

void ShellScreen::begin_close() {
    closing_ = true;
    // With the default 12000 ms deadline, pages that wait only until the deadline stop holding the
    // close 12 seconds after it began.
    close_until_ = std::chrono::steady_clock::now() + close_deadline;
    // Every page is told at once, so their waits overlap.
    for (auto& [name, p] : pages) p->shutdown();
    if (pages_done()) {
        close_ready_ = true;
        return;
    }
    // Nothing new may start while the window waits.
    navigation_frame->setEnabled(false);
    top->setEnabled(false);
    container->setEnabled(false);
    setCursor(Qt::WaitCursor);
    show_close_notice();
    close_timer_ = new QTimer(this);
    // Every 20 ms the notice is refreshed and the pages are polled; the timer stops once they are
    // done.
    close_timer_->setInterval(20);
    connect(close_timer_, &QTimer::timeout, this, [this] {
        show_close_notice();
        if (!pages_done()) return;
        close_timer_->stop();
        close_ready_ = true;
        close();
    });
    close_timer_->start();
}

bool ShellScreen::pages_done() const {
    // A page blocks the close while it reports UntilFinished, or UntilDeadline before
    // close_until_; any other CloseWait value never blocks, so an empty page map is done at once.
    const bool past_deadline = std::chrono::steady_clock::now() >= close_until_;
    for (const auto& [name, p] : pages) {
        const CloseWait wait = p->close_wait();
        if (wait == CloseWait::UntilFinished || (wait == CloseWait::UntilDeadline && !past_deadline)) return false;
    }
    return true;
}

void ShellScreen::show_frame(const std::string& page_class, const std::string& button_name) {
    for (auto& [name, b] : buttons_) b->setStyleSheet(QString(kNavStyle).arg(name == button_name ? "#005aff" : "#007eff"));
    Page* p = page(page_class);
    if (!p) return;
    container->setCurrentWidget(p);
    p->raise();
    p->display();
}

Page* ShellScreen::page(const std::string& page_class) const {
    auto it = pages.find(page_class);
    return it == pages.end() ? nullptr : it->second;
}

QPushButton* ShellScreen::button(const std::string& button_name) const {
    for (const auto& [name, b] : buttons_)
        if (name == button_name) return b;
    return nullptr;
}

// The cast relies on build adding only Page objects to the container.
Page* ShellScreen::current_page() const { return static_cast<Page*>(container->currentWidget()); }

void ShellScreen::show_input_dialog() { open_topup(false); }
void ShellScreen::show_input_dialog1() { open_topup(true); }

void ShellScreen::topup_done(TopupKind kind, const TopupResult& result) {
    if (!result.succeeded) {
        // While closing, no result box is shown.
        if (!closing_) dialogs().error(this, "错误提示", "充值失败！");
        return;
    }
    const Balance which = kind == TopupKind::Points ? Balance::Points : Balance::Diamonds;
    // Points updates the score label, Diamonds the score1 label; result.balance is read only on
    // success.
    if (IconLabel* label = which == Balance::Points ? score : score1) label->setText(balance_text(which, *result.balance));
    if (!closing_) dialogs().info(this, "信息提示", "充值成功！");
}

void ShellScreen::open_topup(bool diamonds) {
    auto* dialog = new TopupDialog(this, diamonds ? TopupKind::Diamonds : TopupKind::Points);
    dialog->show();
}

// Factory entry for make_sibling_window; the error out-parameter is ignored because construction
// here does not report failure.
QWidget* catalogdesk_make_shell_screen(std::string*) { return new ShellScreen; }

/*
 * Builds the sign-in window in two stages: a centred loading label while async_init runs on a
 * detached worker, then the form once its result arrives. The worker and the window share only
 * init_queue_, a mutex-guarded one-slot optional, which a 20 ms timer polls on the GUI thread. A
 * failed initialisation shows an error box and ends the event loop with code 1. A successful one
 * copies the database, cache, constants and saved credentials into members and builds the form,
 * which finishes by building the update area, emitting form_shown and starting the update check.
 */
#include "startup/signin_screen.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "common/click_label.h"
#include "common/dialogs.h"
#include "common/ui.h"
#include "common/workers.h"
#include "platform/program_folder.h"
#include "store/settings.h"

namespace {
constexpr int kWidth = 500;
constexpr int kHeight = 410;
// Milliseconds between checks of the initialisation slot.
constexpr int kPollMs = 20;
}  // namespace

SigninScreen::SigninScreen() {
    EXE_ROOT = platform::program_folder();
    HEADERS = {{"User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36"}};

    setWindowTitle("初始化中...");
    setAttribute(Qt::WA_DeleteOnClose);
    ui::set_background(this, "#ffffff");
    setFixedSize(kWidth, kHeight);
    ui::center_on_screen(this, kWidth, kHeight);

    loading_label_ = new QLabel("初始化中...", this);
    loading_label_->setFont(QFont("Arial", 12));
    loading_label_->setStyleSheet("background: #fff;");
    loading_label_->adjustSize();
    loading_label_->move((kWidth - loading_label_->width()) / 2, (kHeight - loading_label_->height()) / 2);

    // The worker owns its channel and settings; it never touches this window.
    auto channel = init_queue_;
    // The lambdas capture copies of the shared_ptr and the path, not this, so the slot they write
    // stays valid even after the window is deleted.
    const auto exe_root = EXE_ROOT;
    workers::start_detached(
        [channel, exe_root] {
            auto result = async_init(exe_root);
            std::lock_guard lock(channel->mu);
            channel->result.emplace(std::move(result));
        },
        [channel](const std::string& error) {
            // Ends as a failed initialisation, not as one still under way.
            std::lock_guard lock(channel->mu);
            channel->result.emplace(Result<InitOutcome>::fail(error));
        });

    poll_ = new QTimer(this);
    poll_->setInterval(kPollMs);
    connect(poll_, &QTimer::timeout, this, &SigninScreen::check_init_result);
    poll_->start();
    // Poll once at once: a fast start shows the form without waiting a tick.
    QTimer::singleShot(0, this, &SigninScreen::check_init_result);
}

// Workers hold window_alive_ by shared_ptr, so they can still read the false written here after
// this object is gone.
SigninScreen::~SigninScreen() { window_alive_->store(false); }

// Stops polling before closing; WA_DeleteOnClose then deletes the window.
void SigninScreen::destroy() {
    window_alive_->store(false);
    if (poll_) poll_->stop();
    close();
}

// Any close, the user's included, marks the window dead and stops polling, so a late
// initialisation result never builds a form.
void SigninScreen::closeEvent(QCloseEvent* event) {
    window_alive_->store(false);
    if (poll_) poll_->stop();
    QWidget::closeEvent(event);
}

void SigninScreen::check_init_result() {
    // The zero-delay shot or a queued tick can still arrive after a close; this stops the timer
    // and leaves the slot untouched.
    if (!window_alive()) {
        poll_->stop();
        return;
    }
    std::optional<Result<InitOutcome>> result;
    {
        std::lock_guard lock(init_queue_->mu);
        // No result yet: the timer keeps running and the next tick tries again.
        if (!init_queue_->result) return;
        // Swapping under the lock empties the slot, so a result is handled once even if both the
        // single shot and a tick reach it.
        result.swap(init_queue_->result);
    }
    poll_->stop();
    if (!result->ok()) {
        const QString error = ui::qs(result->error());
        emit init_failed(error);
        dialogs().error(this, "初始化失败", "出错：" + result->error());
        // Ends the application's event loop with code 1 once the error box has been closed.
        QCoreApplication::exit(1);
        return;
    }
    InitOutcome& out = result->value();
    sqlDB = out.sqlDB;
    cache = out.cache;
    constants = out.constants;
    user_name = out.user_name;
    pass_word = out.pass_word;
    UPDATE_URL = Settings::text("update_url");
    render_full_ui();
}

// Plain-text format keeps the link text from being read as rich text; the label is sized to its
// text, then placed at (x, y).
ClickLabel* SigninScreen::_create_link(const QString& text, int x, int y) {
    auto* link = new ClickLabel(text, this);
    link->setTextFormat(Qt::PlainText);
    link->setStyleSheet("background: #ffffff; color: #007eff;");
    link->setCursor(Qt::PointingHandCursor);
    link->adjustSize();
    link->move(x, y);
    // Children added to a widget that is already visible stay hidden until show(), hence show() on
    // every widget built after start-up.
    link->show();
    return link;
}

void SigninScreen::render_full_ui() {
    if (!window_alive()) return;
    // The loading label is deleted outright, and Qt removes a deleted child from its parent, so
    // the pointer is cleared to match.
    delete loading_label_;
    loading_label_ = nullptr;
    setWindowTitle(ui::qs(constants->window_title()));
    ui::set_window_icon(this, constants->ico);

    auto place_label = [this](const QString& text, int x, int y) {
        auto* l = new QLabel(text, this);
        l->setStyleSheet("background: #ffffff;");
        l->adjustSize();
        l->move(x, y);
        l->show();
        return l;
    };
    place_label("用户名", 150, 60);
    place_label("密  码", 150, 100);

    auto make_entry = [this](int x, int y) {
        auto* e = new QLineEdit(this);
        e->setObjectName("Custom.TEntry");
        e->setStyleSheet(
            "QLineEdit { border: 1px solid #cfd6e6; padding: 1px; background: #ffffff; lineedit-password-character: 42; }");
        e->setGeometry(x, y, 155, e->sizeHint().height());
        e->show();
        return e;
    };
    var_usr_name = make_entry(210, 60);
    var_usr_pwd = make_entry(210, 100);
    var_usr_pwd->setEchoMode(QLineEdit::Password);
    // Saved credentials from the initialisation prefill the entries; without them the entries stay
    // empty.
    if (user_name) var_usr_name->setText(ui::qs(*user_name));
    if (pass_word) var_usr_pwd->setText(ui::qs(*pass_word));

    btn_login = new QPushButton(" 登  录 ", this);
    btn_login->setStyleSheet(
        "QPushButton { background: #007eff; color: #fff; border: none; padding: 4px; }"
        "QPushButton:disabled { background: #7fbfff; }");
    // Width is 29 widths of the digit 0 plus 8 pixels, e.g. with a 7-pixel digit 7*29+8 = 211.
    const int width = btn_login->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 29 + 8;
    btn_login->setGeometry(150, 140, width, btn_login->sizeHint().height());
    btn_login->show();
    connect(btn_login, &QPushButton::clicked, this, &SigninScreen::user_login);
    connect(var_usr_pwd, &QLineEdit::returnPressed, this, &SigninScreen::user_login);
    // Enter in the name entry moves focus to the password; Enter there signs in just like the
    // button.
    connect(var_usr_name, &QLineEdit::returnPressed, var_usr_pwd, qOverload<>(&QWidget::setFocus));
    // The form comes up after the window: without this, typing goes nowhere.
    var_usr_name->setFocus();

    pwreset_link = _create_link("修改密码", 220, 180);
    reg_link = _create_link("点击注册", 310, 180);
    connect(pwreset_link, &ClickLabel::clicked, this, &SigninScreen::user_pwreset);
    connect(reg_link, &ClickLabel::clicked, this, &SigninScreen::user_reg);

    init_update_area();
    emit form_shown();
    // The update check starts only now, because its results write into update_text and
    // version_label built just above.
    upgrade_exe();
}

void SigninScreen::init_update_area() {
    auto* heading = new QLabel("📢 更新内容", this);
    QFont bold("Arial", 10);
    bold.setBold(true);
    heading->setFont(bold);
    heading->setStyleSheet("background: #ffffff;");
    heading->adjustSize();
    heading->move(50, 210);
    heading->show();

    auto* frame = new QFrame(this);
    frame->setGeometry(50, 230, 400, 100);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    update_text = new QPlainTextEdit(frame);
    update_text->setReadOnly(true);
    update_text->setWordWrapMode(QTextOption::WordWrap);
    update_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(update_text);
    frame->show();

    // Shows only the current version; the update check later replaces this text with both
    // versions.
    version_label = new QLabel("当前版本：" + QString::number(constants->version), this);
    version_label->setStyleSheet("background: #ffffff; color: #666;");
    version_label->adjustSize();
    version_label->move(50, 335);
    version_label->show();

    progress = new QProgressBar(this);
    progress->setRange(0, 100);
    progress->setValue(0);
    progress->setTextVisible(false);
    progress->setGeometry(50, 365, 400, 16);
    // The bar and its label stay hidden until an update starts.
    progress->hide();

    progress_label = new QLabel(this);
    progress_label->setStyleSheet("background: #ffffff; color: #333;");
    progress_label->setFont(QFont("Arial", 9));
    progress_label->move(50, 385);
    progress_label->hide();
}

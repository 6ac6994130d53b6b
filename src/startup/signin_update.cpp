// The update area of the sign-in form: the release notes, the version label,
// the offer of a newer version and the update with its progress.
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include "common/diagnostics.h"
#include "common/dialogs.h"
#include "common/ui.h"
#include "common/workers.h"
#include "platform/restart_script.h"
#include "startup/signin_screen.h"
#include "startup/updater.h"
#include "store/app_consts.h"
#include "store/settings.h"

namespace {

// Runs a widget change on the GUI thread while the window is still there.
template <class F>
void on_window(const QPointer<SigninScreen>& self, F change) {
    ui::post([self, change = std::move(change)] {
        if (self && self->window_alive()) change(*self);
    });
}

}  // namespace

void SigninScreen::upgrade_exe() {
    if (!window_alive()) return;
    QPointer<SigninScreen> self(this);
    auto alive = window_alive_;
    const std::string url = UPDATE_URL;
    const http::Fields headers = HEADERS;
    const std::string current = std::to_string(constants->version);
    workers::start_detached([self, alive, url, headers, current] {
        if (!alive->load()) return;
        const updater::UpdateInfo info = updater::get_update_info(url, headers);
        on_window(self, [notes = info.notes](SigninScreen& w) { w.show_update_content(notes); });
        if (!info.version) {
            on_window(self, [](SigninScreen& w) { emit w.update_checked(); });
            return;
        }
        const std::string published = *info.version;
        on_window(self, [published, current](SigninScreen& w) {
            w.latest_version = published;
            w.version_label->setText(ui::qs("当前版本：" + current + " | 最新版本：" + published));
            w.version_label->adjustSize();
        });
        print_line("最新版本: " + published + ", 当前版本: " + current);
        const bool newer = updater::version_less(current, published);
        on_window(self, [newer](SigninScreen& w) {
            if (newer) w.start_update_and_exit();
            emit w.update_checked();
        });
    }, [self](const std::string&) { on_window(self, [](SigninScreen& w) { emit w.update_checked(); }); });
}

void SigninScreen::show_update_content(const std::string& notes) { _update_text(notes); }

void SigninScreen::_update_text(const std::string& notes) {
    if (!update_text) return;
    update_text->setReadOnly(false);
    update_text->clear();
    update_text->insertPlainText(ui::qs(notes));
    update_text->setReadOnly(true);
}

void SigninScreen::start_update_and_exit() {
    if (!window_alive() || !latest_version || updating_) return;
    // A sign-in that succeeds replaces this window; the update would then
    // replace files under the main window.
    if (signing_in_) {
        offer_waiting_ = true;
        return;
    }
    QPointer<SigninScreen> self(this);
    const bool yes = dialogs().ask_yes_no(this, "更新提示", "检测到新版本 " + *latest_version + "，是否立即下载并更新？");
    // While the box was open a sign-in may have ended and opened the main window.
    if (!self || !window_alive() || updating_) return;
    if (yes) {
        // A sign-in begun meanwhile goes first; the offer comes back if it fails.
        if (signing_in_) offer_waiting_ = true;
        else _do_update();
        return;
    }
    if (signing_in_) return;   // its end enables the button
    ui::post([self] {
        if (self) self->_enable_login_button();
    });
}

void SigninScreen::_do_update() {
    updating_ = true;
    progress->move(50, 365);
    progress_label->move(50, 385);
    progress->show();
    progress_label->show();
    btn_login->setText("正在更新...");
    btn_login->setEnabled(false);
    progress->setRange(0, 100);
    progress->setValue(0);
    progress_label->setText("正在下载更新包...");
    progress_label->adjustSize();

    updater::UpdateJob job;
    job.update_url = UPDATE_URL;
    job.title = constants->title;
    job.version = *latest_version;
    job.headers = HEADERS;
    job.exe_root = EXE_ROOT;
    job.program_name = platform::running_program_name();
    job.public_key = Settings::text("update_public_key");
    std::error_code ec;
    job.workdir = std::filesystem::current_path(ec);
    job.pid = platform::current_process_id();

    QPointer<SigninScreen> self(this);
    updater::Progress shown;
    shown.bar = [self](int value) { on_window(self, [value](SigninScreen& w) { w.progress->setValue(value); }); };
    shown.label = [self](const std::string& text) {
        on_window(self, [text](SigninScreen& w) {
            w.progress_label->setText(ui::qs(text));
            w.progress_label->adjustSize();
        });
    };
    auto end = [self](const updater::UpdateOutcome& outcome) {
        on_window(self, [outcome](SigninScreen& w) {
            switch (outcome.kind) {
            case updater::UpdateOutcome::Restarting: w.quit_for_restart(); break;
            case updater::UpdateOutcome::DownloadFailed: w.update_failed("更新包下载失败，请检查网络连接。"); break;
            case updater::UpdateOutcome::Failed:
                w.update_failed("更新过程中出错，请重试。\n错误信息: " + outcome.error);
                break;
            }
        });
    };
    workers::start_detached([job, shown, end] { end(updater::run_update(job, shown)); },
                            [end](const std::string& error) { end({updater::UpdateOutcome::Failed, error}); });
}

void SigninScreen::update_failed(const std::string& text) {
    updating_ = false;
    dialogs().error(this, "更新失败", text);
    btn_login->setText(" 登  录 ");
    btn_login->setEnabled(true);
    emit update_finished(false);
}

// The restart script waits for this process to end: every window closes and
// the event loop ends, so no file of the program stays open.
void SigninScreen::quit_for_restart() {
    emit update_finished(true);
    destroy();
    QApplication::closeAllWindows();
    QCoreApplication::quit();
}

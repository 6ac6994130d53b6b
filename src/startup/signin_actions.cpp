// What the sign-in form does: sign-in, the hand-over to the main window, and
// the two links.
#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <utility>

#include "common/diagnostics.h"
#include "common/dialogs.h"
#include "common/text_rules.h"
#include "common/ui.h"
#include "common/workers.h"
#include "startup/sibling_modules.h"
#include "startup/signin_flow.h"
#include "startup/signin_screen.h"

void SigninScreen::user_login() {
    // Enter in the password entry comes here too: it signs in only when the
    // button could be pressed.
    if (!window_alive() || !btn_login || !btn_login->isEnabled() || signing_in_ || updating_) return;
    const std::string name = text_rules::strip(var_usr_name->text().toStdString());
    const std::string password = text_rules::strip(var_usr_pwd->text().toStdString());
    if (name.empty() || password.empty()) {
        dialogs().info(this, "信息提示", "用户名和密码不能为空！");
        return;
    }
    btn_login->setEnabled(false);
    signing_in_ = true;

    QPointer<SigninScreen> self(this);
    auto alive = window_alive_;
    auto db = sqlDB;
    auto kv = cache;
    auto consts = constants;
    // A sign-in that fails on its way ends as one the service refused.
    auto finish = [self, alive](const LoginOutcome& outcome) {
        ui::post([self, outcome] {
            if (!self) return;
            if (outcome.kind == LoginOutcome::OpenMainWindow) {
                self->open_main_window();
                return;
            }
            self->signing_in_ = false;
            if (outcome.kind == LoginOutcome::InfoBox) dialogs().info(self, "信息提示", outcome.text);
            else dialogs().error(self, "登录失败", outcome.text);
            if (self && std::exchange(self->offer_waiting_, false)) self->start_update_and_exit();
        });
        if (alive->load()) {
            ui::post([self] {
                if (self) self->_enable_login_button();
            });
        }
    };
    workers::start_detached([=] { finish(async_login(name, password, *db, *kv, *consts)); },
                            [finish](const std::string& error) { finish({LoginOutcome::ErrorBox, error}); });
}

void SigninScreen::_enable_login_button() {
    // A call that was on its way when an update began leaves the button off.
    if (window_alive() && btn_login && !updating_) btn_login->setEnabled(true);
    emit login_finished();
}

void SigninScreen::open_main_window() {
    // Once only: this window is gone after the first.
    if (!window_alive()) return;
    auto made = make_sibling_window("shell_screen", "catalogdesk_make_shell_screen");
    if (!made) {
        // The sign-in is over either way: without a main window the program ends.
        print_line("无法打开主窗口: " + made.error());
        destroy();
        QCoreApplication::exit(1);
        return;
    }
    // The main window is up before this one goes, so the program never has
    // zero windows during the hand-over.
    QWidget* shell = made.value();
    // Without a window manager there is no maximised state: fill the screen.
    if (QScreen* screen = shell->screen()) shell->setGeometry(screen->availableGeometry());
    shell->showMaximized();
    emit main_window_opened(shell);
    destroy();
}

namespace {
void open_account_window(QWidget* parent, const char* module, const char* factory, const char* failure) {
    auto made = make_sibling_window(module, factory);
    if (!made) {
        dialogs().error(parent, "错误", failure + made.error());
        return;
    }
    made.value()->show();
}
}  // namespace

void SigninScreen::user_reg() {
    QTimer::singleShot(0, this, [this] {
        open_account_window(this, "signup_screen", "catalogdesk_make_signup_screen", "打开注册页失败：");
    });
}

void SigninScreen::user_pwreset() {
    QTimer::singleShot(0, this, [this] {
        open_account_window(this, "pwreset", "catalogdesk_make_pwreset_page", "打开修改密码页失败：");
    });
}

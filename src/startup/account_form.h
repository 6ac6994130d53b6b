#pragma once
// The small registration and password-reset windows: two entries and a button
// that sends one request with what was typed.
#include <QWidget>

#include <functional>
#include <string>

#include "common/result.h"
#include "store/app_consts.h"
#include "store/server_result.h"

class QLineEdit;
class QPushButton;

class AccountForm : public QWidget {
    Q_OBJECT
public:
    using Request = std::function<ServerResult(const std::string& first, const std::string& password)>;

    AccountForm(QString first_label, QString button_text, std::string success_text, Request request);

    // Builds the window; fails when its icon cannot be loaded.
    Status build();

    QLineEdit* first_entry = nullptr;
    QLineEdit* password_entry = nullptr;
    QPushButton* btn_login = nullptr;

signals:
    void request_done();

protected:
    // Sends the request with the entries as typed (not trimmed).
    void submit();

private:
    void finish(const ServerResult& result);

    AppConsts consts_;
    QString first_label_, button_text_;
    std::string success_text_;
    Request request_;
};

// A form window built for its module's factory: the window, not yet shown,
// or null with the reason in error.
template <class Window>
QWidget* make_account_window(std::string* error) {
    auto* window = new Window;
    if (auto st = window->build(); !st) {
        delete window;
        *error = st.error();
        return nullptr;
    }
    return window;
}

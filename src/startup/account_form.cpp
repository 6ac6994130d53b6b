/*
 * A two-field form window that sends one account request on a worker and reports the server's
 * answer. build lays out the labels, entries and button, and wires the click and Enter in the
 * password field to submit. submit disables the window, copies the typed text and the request, and
 * starts a detached worker. The worker's result, or a local failure, is posted to finish, which
 * re-enables the window, shows the success text or the server's message, and emits request_done.
 */
#include "startup/account_form.h"

#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include "common/dialogs.h"
#include "common/py_str.h"
#include "common/ui.h"
#include "common/workers.h"

AccountForm::AccountForm(QString first_label, QString button_text, std::string success_text, Request request)
    : first_label_(std::move(first_label)),
      button_text_(std::move(button_text)),
      success_text_(std::move(success_text)),
      request_(std::move(request)) {}

Status AccountForm::build() {
    setWindowTitle(ui::qs(consts_.window_title()));
    const QString ico = ui::qs(consts_.ico);
    QIcon icon(ico);
    // A missing file and an image that will not load both fail the build; make_account_window then
    // deletes the window.
    if (!QFile::exists(ico) || icon.isNull()) return Status::fail("无法读取图标 " + consts_.ico);
    setWindowIcon(icon);
    // Because the window deletes itself when closed, the close() in finish on success ends its
    // life, which is why submit guards it with a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    ui::set_background(this, "#ffffff");
    setFixedSize(500, 300);
    ui::center_on_screen(this, 500, 300);

    auto place = [this](QWidget* w, int x, int y) {
        w->adjustSize();
        w->move(x, y);
    };
    auto* l1 = new QLabel(first_label_, this);
    auto* l2 = new QLabel("密  码", this);
    for (QLabel* l : {l1, l2}) l->setStyleSheet("background: #ffffff;");
    place(l1, 150, 120);
    place(l2, 150, 160);

    first_entry = new QLineEdit(this);
    password_entry = new QLineEdit(this);
    // What is typed as a password is never shown on screen.
    password_entry->setEchoMode(QLineEdit::Password);
    for (QLineEdit* e : {first_entry, password_entry})
        e->setStyleSheet("QLineEdit { border: 1px solid #cfd6e6; padding: 0 1px 1px 0; background: #ffffff; "
                         "lineedit-password-character: 42; }");
    first_entry->setGeometry(210, 120, 150, first_entry->sizeHint().height());
    password_entry->setGeometry(210, 160, 150, password_entry->sizeHint().height());

    btn_login = new QPushButton(button_text_, this);
    btn_login->setStyleSheet(
        "QPushButton { background: #007eff; color: #fff; border: none; padding: 4px; }"
        "QPushButton:disabled { background: #7fbfff; }");
    btn_login->setGeometry(150, 200, btn_login->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 29 + 8,
                           btn_login->sizeHint().height());
    connect(btn_login, &QPushButton::clicked, this, &AccountForm::submit);
    // Enter submits, as on the sign-in form; in the first field it moves on.
    connect(password_entry, &QLineEdit::returnPressed, this, &AccountForm::submit);
    connect(first_entry, &QLineEdit::returnPressed, password_entry, qOverload<>(&QWidget::setFocus));
    return {};
}

void AccountForm::submit() {
    const std::string first = first_entry->text().toStdString();
    const std::string password = password_entry->text().toStdString();
    // The request runs on a worker while the window stays painted and takes no input.
    setEnabled(false);
    // The worker may outlive the window; the guarded pointer is null by then and the posted result
    // is dropped.
    QPointer<AccountForm> self(this);
    // Copied so the worker calls its own request rather than a member of a window that may already
    // be gone.
    Request request = request_;
    auto end = [self](const ServerResult& result) {
        ui::post([self, result] {
            if (self) self->finish(result);
        });
    };
    // A request that fails on its way ends with its error in the box.
    workers::start_detached([request, first, password, end] { end(request(first, password)); },
                            [end](const std::string& error) { end(local_failure(error)); });
}

void AccountForm::finish(const ServerResult& result) {
    setEnabled(true);
    if (is_success(result)) {
        dialogs().info(this, "信息提示", success_text_);
        emit request_done();
        close();
        return;
    }
    // A result with no "message" member shows an empty box.
    const std::string message = result.is_object() && result.contains("message") ? py_str(result["message"]) : "";
    dialogs().info(this, "信息提示", message);
    // request_done is emitted on failure too, but the window stays open for another try.
    emit request_done();
}

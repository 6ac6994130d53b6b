#pragma once
// The card-code top-up dialogs for points and diamonds.
#include <QDialog>

#include <string>

#include "store/server_result.h"

class QLineEdit;
class QPushButton;
class ShellScreen;

enum class TopupKind { Points, Diamonds };

// POSTs the card code to the top-up endpoint; any failure, or a body that is
// not a JSON object, yields the connection error.
ServerResult topup_request(TopupKind kind, const std::string& card_code);
// The top-up as a move of the balance: while a link charge report of that
// balance is in doubt, the service's figure is read just before the request,
// so the change the top-up made is known to the report's decision. Runs on a
// worker; the reply as topup_request gives it.
ServerResult topup(TopupKind kind, const std::string& card_code);

class TopupDialog : public QDialog {
    Q_OBJECT
public:
    TopupDialog(ShellScreen* window, TopupKind kind);

    QLineEdit* entry = nullptr;
    QPushButton* button = nullptr;

signals:
    void finished_request();

private:
    void submit();
    void apply(const ServerResult& reply);

    ShellScreen* window_;
    TopupKind kind_;
};

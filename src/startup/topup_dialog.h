#pragma once
// The card-code top-up dialogs for points and diamonds.
#include <QDialog>

#include <cstdint>
#include <optional>
#include <string>

#include "store/server_result.h"
#include "store/sqlite_cache.h"

class QLineEdit;
class QPushButton;
class ShellScreen;

enum class TopupKind { Points, Diamonds };

// The top-up as a move of the balance (balance_moves): recorded before it
// leaves and settled by its reply; a new balance the reply gave is written
// into the signed-in user's row. Runs on a worker.
struct TopupResult {
    bool succeeded = false;                 // "充值成功！"
    std::optional<std::int64_t> balance;    // the new balance, when succeeded
};
TopupResult topup(TopupKind kind, const std::string& card_code, SQLiteCache& db);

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

    ShellScreen* window_;
    TopupKind kind_;
};

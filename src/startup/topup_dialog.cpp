#include "startup/topup_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/dialogs.h"
#include "common/icon_label.h"
#include "common/py_str.h"
#include "common/text_rules.h"
#include "common/ui.h"
#include "common/workers.h"
#include "startup/shell_screen.h"
#include "startup/shell_widgets.h"
#include "store/balance_moves.h"
#include "store/json_db.h"
#include "store/kv_cache.h"
#include "store/service_call.h"

ServerResult topup_request(TopupKind kind, const std::string& card_code) {
    const char* path = kind == TopupKind::Points ? "api/user/charge" : "api/user/charge1";
    auto request = service_request(http::Method::Post, path, true);
    request.form = http::Fields{{"card_code", card_code}};
    ServerResult reply = service_call(request, connection_error());
    if (!reply.is_object()) return connection_error();
    return reply;
}

ServerResult topup(TopupKind kind, const std::string& card_code) {
    const bool points = kind == TopupKind::Points;
    balance_moves::Move move(points ? balance_moves::Unit::Points : balance_moves::Unit::Diamonds);
    SQLiteCache db;
    std::optional<std::int64_t> user_id;
    if (auto cache = KvCache::open("my_cache"))
        if (auto id = cache->get("user_id")) user_id = db_int(db_value(*id));
    std::optional<std::int64_t> before;
    if (user_id && move.tracked(db, *user_id))
        before = service_figure(service_request(http::Method::Get, points ? "api/user/check" : "api/user/check1", true));
    ServerResult reply = topup_request(kind, card_code);
    if (before && is_success(reply) && reply.contains("data"))
        if (const auto figure = balance_figure(reply["data"])) move.accepted(db, *user_id, *figure - *before);
    return reply;
}

TopupDialog::TopupDialog(ShellScreen* window, TopupKind kind) : QDialog(window), window_(window), kind_(kind) {
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowTitle("充值");
    ui::set_window_icon(this, window->consts.ico);
    setFixedSize(200, 120);
    const QRect g = window->frameGeometry();
    move(g.x() + text_rules::floor_div(g.width() - 200, 2), g.y() + text_rules::floor_div(g.height() - 120, 2));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(10);
    layout->addWidget(new QLabel("请输入卡密：", this));
    entry = new QLineEdit(this);
    layout->addWidget(entry);
    button = new QPushButton(" 充 值 ", this);
    button->setStyleSheet("QPushButton { background: #007eff; color: #fff; border: none; padding: 3px; }");
    button->setFixedWidth(button->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 19 + 8);
    layout->addWidget(button, 0, Qt::AlignHCenter);
    connect(button, &QPushButton::clicked, this, &TopupDialog::submit);
    connect(entry, &QLineEdit::returnPressed, this, &TopupDialog::submit);
}

void TopupDialog::submit() {
    const std::string code = text_rules::strip(entry->text().toStdString());
    if (code.empty()) {
        dialogs().error(this, "错误提示", "请输入卡密！");
        return;
    }
    // The request runs on a worker; the dialog stays painted but takes no input.
    setEnabled(false);
    QPointer<TopupDialog> self(this);
    const TopupKind kind = kind_;
    auto end = [self](const ServerResult& reply) {
        ui::post([self, reply] {
            if (self) self->apply(reply);
        });
    };
    // A request that fails on its way ends as a failed top-up.
    workers::start_detached([kind, code, end] { end(topup(kind, code)); },
                            [end](const std::string& error) { end(local_failure(error)); });
}

void TopupDialog::apply(const ServerResult& reply) {
    // The new balance is stored and shown only when the service gave a whole
    // number; any other `data` would end up in the header and the `user` row.
    const std::optional<std::int64_t> balance =
        is_success(reply) && reply.contains("data") ? balance_figure(reply["data"]) : std::nullopt;
    if (!balance) {
        dialogs().error(this, "错误提示", "充值失败！");
    } else {
        dialogs().info(this, "信息提示", "充值成功！");
        const Balance which = kind_ == TopupKind::Points ? Balance::Points : Balance::Diamonds;
        IconLabel* label = which == Balance::Points ? window_->score : window_->score1;
        label->setText(balance_text(which, *balance));
        if (auto cache = KvCache::open("my_cache")) {
            if (auto user_id = cache->get("user_id")) store_balance(*window_->cache, db_value(*user_id), which, *balance);
        }
    }
    emit finished_request();
    close();
}

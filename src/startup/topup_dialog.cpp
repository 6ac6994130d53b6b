/*
 * Handles card-code top-ups for points or diamonds. topup runs on a worker: it reads the signed-in
 * user's id from the my_cache store, begins a balance move, posts the card to the charge endpoint,
 * settles the move with the reply and stores any new balance. The dialog collects the code,
 * disables itself and runs topup detached. It then posts the result to the main window and closes
 * itself.
 */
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

TopupResult topup(TopupKind kind, const std::string& card_code, SQLiteCache& db) {
    const bool points = kind == TopupKind::Points;
    std::optional<std::int64_t> user_id;
    // A cache that will not open, a missing user_id entry or a value db_int cannot read all leave
    // user_id empty.
    if (auto cache = KvCache::open("my_cache"))
        if (auto id = cache->get("user_id")) user_id = db_int(db_value(*id));
    // Without the signed-in user's row id there is nothing to record it
    // against: no card is sent.
    if (!user_id) return {};
    const auto unit = points ? balance_moves::Unit::Points : balance_moves::Unit::Diamonds;
    // The move's limit is balance_request_limit() times 1000, cut to an integer, e.g. 2.5 gives
    // 2500.
    balance_moves::Move move(db, unit, balance_moves::Kind::Topup, *user_id,
                             static_cast<std::int64_t>(balance_request_limit() * 1000));
    // read fetches the current figure from the check endpoint that matches the unit; begin
    // receives it with no starting value given.
    auto read = [points] {
        return service_figure(service_request(http::Method::Get, points ? "api/user/check" : "api/user/check1", true));
    };
    // If the move cannot be prepared or begun, no card is sent and the result stays a failure.
    if (!move.ready() || !move.begin(std::nullopt, read)) return {};
    const char* path = points ? "api/user/charge" : "api/user/charge1";
    auto request = service_request(http::Method::Post, path, true);
    request.form = http::Fields{{"card_code", card_code}};
    // The charge request's whole duration is capped at the same limit the move was given.
    request.total_timeout = balance_request_limit();
    const balance_moves::Reply reply = balance_moves::read_reply(http::perform(request));
    TopupResult out;
    // A balance is taken only from an accepted reply that carries a data field; any other reply
    // leaves it empty.
    if (reply.outcome == balance_moves::Outcome::Accepted && reply.body.contains("data"))
        out.balance = balance_figure(reply.body["data"]);
    // The move is settled with the reply's outcome before anything is written to the user's row.
    move.end(reply.outcome, out.balance);
    // The new balance is stored only when the service gave a whole number.
    out.succeeded = out.balance.has_value();
    if (out.balance) store_balance(db, *user_id, points ? Balance::Points : Balance::Diamonds, *out.balance);
    return out;
}

TopupDialog::TopupDialog(ShellScreen* window, TopupKind kind) : QDialog(window), window_(window), kind_(kind) {
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowTitle("充值");
    ui::set_window_icon(this, window->consts.ico);
    setFixedSize(200, 120);
    const QRect g = window->frameGeometry();
    // Centres the 200x120 dialog on the main window's frame; floor division rounds negative halves
    // down, e.g. a width of 151 gives floor(-49/2) = -25, where truncation would give -24.
    move(g.x() + text_rules::floor_div(g.width() - 200, 2), g.y() + text_rules::floor_div(g.height() - 120, 2));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(10);
    layout->addWidget(new QLabel("请输入卡密：", this));
    entry = new QLineEdit(this);
    layout->addWidget(entry);
    button = new QPushButton(" 充 值 ", this);
    button->setStyleSheet("QPushButton { background: #007eff; color: #fff; border: none; padding: 3px; }");
    // Width is 19 widths of the digit 0 plus 8 pixels.
    button->setFixedWidth(button->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 19 + 8);
    layout->addWidget(button, 0, Qt::AlignHCenter);
    connect(button, &QPushButton::clicked, this, &TopupDialog::submit);
    connect(entry, &QLineEdit::returnPressed, this, &TopupDialog::submit);
}

void TopupDialog::submit() {
    // Surrounding whitespace is stripped, so a code made only of spaces counts as empty.
    const std::string code = text_rules::strip(entry->text().toStdString());
    if (code.empty()) {
        dialogs().error(this, "错误提示", "请输入卡密！");
        return;
    }
    // The request runs on a worker; the dialog stays painted but takes no input.
    // Its outcome goes to the main window, which outlives the dialog.
    setEnabled(false);
    QPointer<TopupDialog> self(this);
    QPointer<ShellScreen> window(window_);
    const TopupKind kind = kind_;
    // The result goes to the GUI thread, where each QPointer is checked, since the window or the
    // dialog may have closed while the request ran.
    auto end = [self, window, kind](const TopupResult& result) {
        ui::post([self, window, kind, result] {
            if (window) window->topup_done(kind, result);
            if (self) {
                emit self->finished_request();
                self->close();
            }
        });
    };
    // A request that fails on its way ends as a failed top-up; its move stays
    // of unknown outcome for the settlement.
    workers::start_detached([kind, code, db = window_->cache, end] { end(topup(kind, code, *db)); },
                            [end](const std::string&) { end(TopupResult{}); });
}

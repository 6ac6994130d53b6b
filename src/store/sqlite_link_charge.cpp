// The durable charge of link-parse runs.
#include <optional>
#include <string>
#include <vector>

#include "store/sqlite_cache.h"
#include "common/diagnostics.h"

#include <variant>

namespace {

// links is spliced into the UPDATE text of record_link_outcome. balance is bound as the balance
// name under which get_link_charge files the shop's log rows.
struct ShopTables {
    const char* links;
    const char* balance;   // column of user
};

// Maps pdd to pdd_jx and score, and tb to tb_jx and coin. Any other shop prints an error and gives
// nullopt, and the callers then give up before building any statement.
std::optional<ShopTables> tables_of(const std::string& shop) {
    if (shop == "pdd") return ShopTables{"pdd_jx", "score"};
    if (shop == "tb") return ShopTables{"tb_jx", "coin"};
    print_line("数据库操作出错: unknown shop: " + shop);
    return std::nullopt;
}

}  // namespace

// Stores a link's outcome and its charge in one batch. The status goes onto the goods' rows in the
// shop's link table, and a non-zero amount is added to the user's pending total in jx_charge, with
// a new row when the pair (shop, user) has none. For example, tb with amount 3 turns a pending 10
// into 13, or makes a new row of 3. An amount of 0 leaves jx_charge untouched. The result is true
// only when the batch succeeds.
bool SQLiteCache::record_link_outcome(const std::string& shop, const DbValue& goods_id, const DbValue& status,
                                      std::int64_t user_id, std::int64_t amount) {
    const auto t = tables_of(shop);
    if (!t) return false;
    const DbValue shop_v = shop, user_v = user_id, amount_v = amount;
    // Only pdd_jx or tb_jx can reach this text; status and goods id stay bound parameters.
    const std::string update = std::string("UPDATE ") + t->links + " SET status = ? WHERE rel_item_id = ?";
    // The statements hold pointers to the DbValues above and to the caller's status and goods_id,
    // so those must live until _execute_batch returns. The int the plan receives is not used here.
    auto plan = [&](int) {
        std::vector<Statement> out;
        // The table is created on every run, so a file set up without jx_charge gets it before the
        // upsert needs it.
        out.push_back({link_charge_create_sql(), {}});
        out.push_back({update, {&status, &goods_id}});
        if (amount != 0)
            out.push_back({"INSERT INTO jx_charge (shop, user_id, amount) VALUES (?, ?, ?) "
                           "ON CONFLICT (shop, user_id) DO UPDATE SET amount = amount + excluded.amount",
                           {&shop_v, &user_v, &amount_v}});
        return out;
    };
    return _execute_batch(plan, true, Fetch::none).ok();
}

// Reads the pending total of one shop and user. UNIQUE (shop, user_id) allows at most one row, so
// the SUM is that row's amount, and COALESCE turns the no-row case into 0 rather than NULL. The
// result is nullopt for an unknown shop, a failed batch or a value db_int cannot read.
std::optional<std::int64_t> SQLiteCache::get_unsettled_charge(const std::string& shop, std::int64_t user_id) {
    if (!tables_of(shop)) return std::nullopt;
    const DbValue shop_v = shop, user_v = user_id;
    auto plan = [&](int) {
        return std::vector<Statement>{
            {link_charge_create_sql(), {}},
            {"SELECT COALESCE(SUM(amount), 0) FROM jx_charge WHERE shop = ? AND user_id = ?", {&shop_v, &user_v}}};
    };
    auto r = _execute_batch(plan, true, Fetch::all);
    if (!r || r->rows.empty() || r->rows.front().empty()) return std::nullopt;
    return db_int(r->rows.front().front());
}

namespace {

// Earlier forms of the record: the report in doubt (one per shop and user),
// and rows of reports (in_doubt 1, amount reported) and known changes
// (in_doubt 0) in one table. What a store still holds there is taken over
// into balance_log on first read, as unknown reports and known changes.
const char* kSentCreate =
    "CREATE TABLE IF NOT EXISTS jx_charge_sent (id INTEGER PRIMARY KEY AUTOINCREMENT, shop TEXT NOT NULL, "
    "user_id INTEGER NOT NULL, amount INTEGER NOT NULL, balance_before INTEGER NOT NULL, sent_at INTEGER NOT NULL, "
    "UNIQUE (shop, user_id))";
// balance_move rows with in_doubt 1 are taken over with amount negated; the others keep their
// amount as it is.
const char* kOldMovesCreate =
    "CREATE TABLE IF NOT EXISTS balance_move (id INTEGER PRIMARY KEY AUTOINCREMENT, balance TEXT NOT NULL, "
    "user_id INTEGER NOT NULL, amount INTEGER NOT NULL, in_doubt INTEGER NOT NULL, "
    "balance_before INTEGER NOT NULL DEFAULT 0, sent_at INTEGER NOT NULL)";
// The limit an earlier form did not keep: the longest a report then waited.
constexpr const char* kOldLimitMs = "120000";

// Created on first use, so existing files keep every row's meaning.
const char* kLogCreate =
    "CREATE TABLE IF NOT EXISTS balance_log (id INTEGER PRIMARY KEY AUTOINCREMENT, balance TEXT NOT NULL, "
    "user_id INTEGER NOT NULL, kind TEXT NOT NULL, change INTEGER, state INTEGER NOT NULL, "
    "figure_before INTEGER, figure_after INTEGER, sent_at INTEGER NOT NULL, limit_ms INTEGER NOT NULL)";

// The same upsert as record_link_outcome's, used by update_balance_record to give an amount back
// to the pending total. It relies on jx_charge's UNIQUE (shop, user_id).
const char* kAddPending =
    "INSERT INTO jx_charge (shop, user_id, amount) VALUES (?, ?, ?) "
    "ON CONFLICT (shop, user_id) DO UPDATE SET amount = amount + excluded.amount";

// Only score and coin pass. update_balance_record splices this name into UPDATE user, so the check
// keeps that text to these two columns.
bool is_balance(const std::string& balance) {
    if (balance == "score" || balance == "coin") return true;
    print_line("数据库操作出错: unknown balance: " + balance);
    return false;
}

// NULL gives nullopt and leaves ok alone, while a present value that db_int cannot read clears ok.
// ok is only ever cleared, so one flag covers several columns of a row.
std::optional<std::int64_t> opt_int(const DbValue& v, bool& ok) {
    if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
    const auto i = db_int(v);
    if (!i) ok = false;
    return i;
}

// The rows of a balance, or nullopt (printed) when one cannot be read.
std::optional<std::vector<SQLiteCache::BalanceRow>> read_rows(const std::vector<DbRow>& rows) {
    std::vector<SQLiteCache::BalanceRow> out;
    for (const DbRow& r : rows) {
        // Columns are read by position in kSelectRows order: 0 id, 1 kind, 2 change, 3 state, 4
        // figure_before, 5 figure_after, 6 sent_at, 7 limit_ms. kind must be text.
        bool ok = r.size() == 8 && std::holds_alternative<std::string>(r[1]);
        SQLiteCache::BalanceRow row;
        if (ok) {
            const auto id = db_int(r[0]), state = db_int(r[3]), at = db_int(r[6]), limit = db_int(r[7]);
            row.kind = std::get<std::string>(r[1]);
            row.change = opt_int(r[2], ok);
            row.before = opt_int(r[4], ok);
            row.after = opt_int(r[5], ok);
            // change, before and after may be NULL, but the other four must be integers. state
            // must lie in 0..3, limit_ms must not be negative, and kind must be one of the five
            // words. So a row with kind pending, or with state 4, fails.
            ok = ok && id && state && at && limit && *state >= 0 && *state <= 3 && *limit >= 0 &&
                 (row.kind == "report" || row.kind == "down" || row.kind == "topup" || row.kind == "read" ||
                  row.kind == "move");
            if (ok) {
                row.id = *id;
                row.state = static_cast<int>(*state);
                row.sent_at = *at;
                row.limit_ms = *limit;
            }
        }
        // One unreadable row rejects the whole list rather than being skipped, so callers get no
        // partial history.
        if (!ok) {
            print_line("数据库操作出错: balance_log 中有无法读取的记录");
            return std::nullopt;
        }
        out.push_back(std::move(row));
    }
    return out;
}

const char* kSelectRows =
    "SELECT id, kind, change, state, figure_before, figure_after, sent_at, limit_ms FROM balance_log "
    "WHERE balance = ? AND user_id = ? ORDER BY id";

}  // namespace

// Sums the open reports: rows of kind report in state 0 that have a change. Reports carry a
// negative change, so the sign is flipped. Rows of -30 and -20 in state 0 give 50; a report in
// another state or with a NULL change adds nothing.
std::int64_t SQLiteCache::LinkCharge::in_doubt() const {
    std::int64_t sum = 0;
    for (const BalanceRow& r : rows)
        if (r.kind == "report" && r.state == 0 && r.change) sum -= *r.change;
    return sum;
}

// For this shop and user, moves the rows left in the earlier tables into balance_log and deletes
// them, then reads the pending total and the log. Each take-over is followed by the delete of the
// same rows, so a second call finds nothing more to move.
std::optional<SQLiteCache::LinkCharge> SQLiteCache::get_link_charge(const std::string& shop, std::int64_t user_id) {
    const auto t = tables_of(shop);
    if (!t) return std::nullopt;
    const DbValue shop_v = shop, user_v = user_id, balance_v = std::string(t->balance);
    auto plan = [&](int) {
        // kOldLimitMs is spliced in as the limit_ms of every taken-over row, since the earlier
        // tables kept none.
        const std::string limit = kOldLimitMs;
        return std::vector<Statement>{
            {link_charge_create_sql(), {}},
            {kSentCreate, {}},
            {kOldMovesCreate, {}},
            {kLogCreate, {}},
            {"INSERT INTO balance_log (balance, user_id, kind, change, state, figure_before, sent_at, limit_ms) "
             "SELECT ?, user_id, 'report', -amount, 0, balance_before, sent_at, " + limit +
                 " FROM jx_charge_sent WHERE shop = ? AND user_id = ?",
             {&balance_v, &shop_v, &user_v}},
            {"DELETE FROM jx_charge_sent WHERE shop = ? AND user_id = ?", {&shop_v, &user_v}},
            {"INSERT INTO balance_log (balance, user_id, kind, change, state, figure_before, sent_at, limit_ms) "
             "SELECT balance, user_id, CASE in_doubt WHEN 1 THEN 'report' ELSE 'move' END, "
             "CASE in_doubt WHEN 1 THEN -amount ELSE amount END, CASE in_doubt WHEN 1 THEN 0 ELSE 1 END, "
             "CASE in_doubt WHEN 1 THEN balance_before END, sent_at, " + limit +
                 " FROM balance_move WHERE balance = ? AND user_id = ? ORDER BY id",
             {&balance_v, &user_v}},
            {"DELETE FROM balance_move WHERE balance = ? AND user_id = ?", {&balance_v, &user_v}},
            {"SELECT 0, 'pending', COALESCE(SUM(amount), 0), 0, NULL, NULL, 0, 0 FROM jx_charge WHERE shop = ? AND "
             "user_id = ?",
             {&shop_v, &user_v}},
            {kSelectRows, {&balance_v, &user_v}}};
    };
    // The pending SELECT has no GROUP BY, so it always yields one row, and it runs before
    // kSelectRows. The code takes the first fetched row as the pending total and the rest as log
    // rows in id order; the pending row is eight columns wide like them.
    auto r = _execute_batch(plan, true, Fetch::all);
    if (!r || r->rows.empty()) return std::nullopt;
    LinkCharge out;
    const DbRow& pending = r->rows.front();
    // A pending row that is not eight wide, or whose sum db_int cannot read, fails the whole read.
    const auto amount = pending.size() == 8 ? db_int(pending[2]) : std::nullopt;
    if (!amount) {
        print_line("数据库操作出错: jx_charge 中有无法读取的金额");
        return std::nullopt;
    }
    out.pending = *amount;
    // For example, a user with pending 15 and two log rows fetches three rows: 15 goes to
    // out.pending, and the two rows, checked by read_rows, go to out.rows.
    auto rows = read_rows({r->rows.begin() + 1, r->rows.end()});
    if (!rows) return std::nullopt;
    out.rows = std::move(*rows);
    return out;
}

// Reads one balance's log without the take-over that get_link_charge runs, so rows still in
// jx_charge_sent or balance_move are not seen here. No rows gives an empty list, not nullopt.
std::optional<std::vector<SQLiteCache::BalanceRow>> SQLiteCache::get_balance_rows(const std::string& balance,
                                                                                 std::int64_t user_id) {
    if (!is_balance(balance)) return std::nullopt;
    const DbValue balance_v = balance, user_v = user_id;
    auto plan = [&](int) {
        return std::vector<Statement>{{kLogCreate, {}}, {kSelectRows, {&balance_v, &user_v}}};
    };
    auto r = _execute_batch(plan, true, Fetch::all);
    if (!r) return std::nullopt;
    return read_rows(r->rows);
}

namespace {
// Gives a default-constructed DbValue for an absent integer, and the integer otherwise.
DbValue opt_value(const std::optional<std::int64_t>& v) { return v ? DbValue(*v) : DbValue(); }
}  // namespace

// Records the start of a move on a balance and gives the new log row's id, or nullopt. A report
// must name a known shop and carry a negative change. Its amount, the change negated, is first
// taken from the pending total in jx_charge, and the log row is written only if that take
// succeeded.
std::optional<std::int64_t> SQLiteCache::begin_balance_move(const std::string& balance, std::int64_t user_id,
                                                            const BalanceRow& row, const std::string& report_shop,
                                                            const std::vector<DownRow>* queue) {
    if (!is_balance(balance)) return std::nullopt;
    const bool report = row.kind == "report";
    if (report && (!tables_of(report_shop) || !row.change || *row.change >= 0)) return std::nullopt;
    const DbValue balance_v = balance, user_v = user_id, kind_v = row.kind, change_v = opt_value(row.change),
                  before_v = opt_value(row.before), at_v = row.sent_at, limit_v = row.limit_ms, shop_v = report_shop,
                  amount_v = row.change ? -*row.change : 0;
    const std::vector<DownRow> none;
    const std::vector<DownRow>& rows = queue ? *queue : none;
    auto plan = [&](int limit) {
        std::vector<Statement> out;
        // plan_queue puts the queue's statements first, with the limit the batch passes in.
        // Without a queue, an empty list is passed.
        plan_queue(out, rows, limit);
        out.push_back({kLogCreate, {}});
        if (report) {
            out.push_back({link_charge_create_sql(), {}});
            // The amount >= ? condition refuses to take more than is pending. With pending 40 and
            // a change of -50, the update matches no row.
            out.push_back({"UPDATE jx_charge SET amount = amount - ? WHERE shop = ? AND user_id = ? AND amount >= ?",
                           {&amount_v, &shop_v, &user_v, &amount_v}});
        }
        // changes() counts the rows of the latest finished INSERT, UPDATE or DELETE, here the
        // jx_charge update. So a report row is written only when exactly one pending row was
        // lowered; other kinds insert without that condition.
        out.push_back({std::string("INSERT INTO balance_log (balance, user_id, kind, change, state, figure_before, "
                                   "sent_at, limit_ms) SELECT ?, ?, ?, ?, 0, ?, ?, ?") +
                           (report ? " WHERE changes() = 1" : ""),
                       {&balance_v, &user_v, &kind_v, &change_v, &before_v, &at_v, &limit_v}});
        // Here changes() refers to the insert, so the id comes back only when a log row was
        // written. With pending 60 and change -50, the total drops to 10 and the new id is
        // returned; with pending 40 no row is fetched and the caller gets nullopt.
        out.push_back({"SELECT last_insert_rowid() WHERE changes() = 1", {}});
        return out;
    };
    auto r = _execute_batch(plan, true, Fetch::all, true);
    if (!r || r->rows.empty() || r->rows.front().empty()) return std::nullopt;
    return db_int(r->rows.front().front());
}

// Applies a set of changes to one user's balance log, balance column and pending total in one
// batch, in the order the plan lists them. A back_to_pending amount needs a known shop; when that
// amount is zero, the shop is not checked.
bool SQLiteCache::update_balance_record(const std::string& balance, std::int64_t user_id,
                                        const BalanceUpdate& u) {
    if (!is_balance(balance)) return false;
    if (u.back_to_pending != 0 && !tables_of(u.shop)) return false;
    const DbValue balance_v = balance, user_v = user_id, lower_v = u.lower_local, back_v = u.back_to_pending,
                  shop_v = u.shop;
    // The DbValues are built before the plan and never resized afterwards, because the statements
    // hold pointers into these vectors.
    std::vector<std::pair<DbValue, DbValue>> states, limits;
    for (const auto& [id, state] : u.states) states.emplace_back(id, std::int64_t{state});
    for (const auto& [id, limit] : u.limits) limits.emplace_back(id, limit);
    std::vector<DbValue> drop(u.drop.begin(), u.drop.end());
    const DbValue after_id = u.after ? DbValue(u.after->first) : DbValue(),
                  after_v = u.after ? DbValue(u.after->second) : DbValue();
    DbValue read_before, read_at, read_limit;
    if (u.read) {
        read_before = opt_value(u.read->before);
        read_at = u.read->sent_at;
        read_limit = u.read->limit_ms;
    }
    // Subtracts lower_local from the user's balance column, so a negative value raises it. With
    // score 100 and lower_local 30, the score becomes 70.
    const std::string lower = std::string("UPDATE user SET ") + balance + " = " + balance + " - ? WHERE id = ?";
    auto plan = [&](int) {
        std::vector<Statement> out{{kLogCreate, {}}};
        // Every statement on an existing log row also matches balance and user, so an id that
        // belongs to another balance or user changes or deletes nothing.
        const std::string own = " AND balance = ? AND user_id = ?";
        for (const auto& [id, state] : states)
            out.push_back({"UPDATE balance_log SET state = ? WHERE id = ?" + own, {&state, &id, &balance_v, &user_v}});
        for (const auto& [id, limit] : limits)
            out.push_back({"UPDATE balance_log SET limit_ms = ? WHERE id = ?" + own, {&limit, &id, &balance_v, &user_v}});
        if (u.after)
            out.push_back({"UPDATE balance_log SET figure_after = ? WHERE id = ?" + own,
                           {&after_v, &after_id, &balance_v, &user_v}});
        // Zero amounts add no statement; an update with nothing set runs only the CREATE.
        if (u.lower_local != 0) out.push_back({lower, {&lower_v, &user_v}});
        if (u.back_to_pending != 0) {
            out.push_back({link_charge_create_sql(), {}});
            out.push_back({kAddPending, {&shop_v, &user_v, &back_v}});
        }
        for (const DbValue& id : drop)
            out.push_back({"DELETE FROM balance_log WHERE id = ?" + own, {&id, &balance_v, &user_v}});
        // A read row has no change, state 1, the figure seen before, and the given sent time and
        // limit.
        if (u.read)
            out.push_back({"INSERT INTO balance_log (balance, user_id, kind, state, figure_before, sent_at, limit_ms) "
                           "VALUES (?, ?, 'read', 1, ?, ?, ?)",
                           {&balance_v, &user_v, &read_before, &read_at, &read_limit}});
        return out;
    };
    return _execute_batch(plan, true, Fetch::none).ok();
}

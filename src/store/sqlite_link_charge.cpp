// The durable charge of link-parse runs.
#include <optional>
#include <string>
#include <vector>

#include "store/sqlite_cache.h"
#include "common/diagnostics.h"

namespace {

struct ShopTables {
    const char* links;
    const char* balance;   // column of user
};

std::optional<ShopTables> tables_of(const std::string& shop) {
    if (shop == "pdd") return ShopTables{"pdd_jx", "score"};
    if (shop == "tb") return ShopTables{"tb_jx", "coin"};
    print_line("数据库操作出错: unknown shop: " + shop);
    return std::nullopt;
}

}  // namespace

bool SQLiteCache::record_link_outcome(const std::string& shop, const DbValue& goods_id, const DbValue& status,
                                      std::int64_t user_id, std::int64_t amount) {
    const auto t = tables_of(shop);
    if (!t) return false;
    const DbValue shop_v = shop, user_v = user_id, amount_v = amount;
    const std::string update = std::string("UPDATE ") + t->links + " SET status = ? WHERE rel_item_id = ?";
    auto plan = [&](int) {
        std::vector<Statement> out;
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

// An earlier form of the report in doubt (one per shop and user); what a
// store still holds there is taken over into balance_move.
const char* kSentCreate =
    "CREATE TABLE IF NOT EXISTS jx_charge_sent (id INTEGER PRIMARY KEY AUTOINCREMENT, shop TEXT NOT NULL, "
    "user_id INTEGER NOT NULL, amount INTEGER NOT NULL, balance_before INTEGER NOT NULL, sent_at INTEGER NOT NULL, "
    "UNIQUE (shop, user_id))";

// Created on first use, so existing files keep every row's meaning.
const char* kMovesCreate =
    "CREATE TABLE IF NOT EXISTS balance_move (id INTEGER PRIMARY KEY AUTOINCREMENT, balance TEXT NOT NULL, "
    "user_id INTEGER NOT NULL, amount INTEGER NOT NULL, in_doubt INTEGER NOT NULL, "
    "balance_before INTEGER NOT NULL DEFAULT 0, sent_at INTEGER NOT NULL)";

// Known moves older than every report still in doubt tell nothing more.
const char* kPruneMoves =
    "DELETE FROM balance_move WHERE balance = ? AND user_id = ? AND in_doubt = 0 AND id < COALESCE((SELECT MIN(id) "
    "FROM balance_move WHERE balance = ? AND user_id = ? AND in_doubt = 1), 9223372036854775807)";

const char* kBackToPending =
    "INSERT INTO jx_charge (shop, user_id, amount) VALUES (?, ?, ?) "
    "ON CONFLICT (shop, user_id) DO UPDATE SET amount = amount + excluded.amount";

bool is_balance(const std::string& balance) {
    if (balance == "score" || balance == "coin") return true;
    print_line("数据库操作出错: unknown balance: " + balance);
    return false;
}

}  // namespace

std::int64_t SQLiteCache::LinkCharge::in_doubt() const {
    std::int64_t sum = 0;
    for (const BalanceMove& m : moves)
        if (m.in_doubt) sum += m.amount;
    return sum;
}

std::optional<SQLiteCache::LinkCharge> SQLiteCache::get_link_charge(const std::string& shop, std::int64_t user_id) {
    const auto t = tables_of(shop);
    if (!t) return std::nullopt;
    const DbValue shop_v = shop, user_v = user_id, balance_v = std::string(t->balance);
    auto plan = [&](int) {
        return std::vector<Statement>{
            {link_charge_create_sql(), {}},
            {kSentCreate, {}},
            {kMovesCreate, {}},
            {"INSERT INTO balance_move (balance, user_id, amount, in_doubt, balance_before, sent_at) "
             "SELECT ?, user_id, amount, 1, balance_before, sent_at FROM jx_charge_sent WHERE shop = ? AND user_id = ?",
             {&balance_v, &shop_v, &user_v}},
            {"DELETE FROM jx_charge_sent WHERE shop = ? AND user_id = ?", {&shop_v, &user_v}},
            {"SELECT 0, 0, COALESCE(SUM(amount), 0), 0, 0 FROM jx_charge WHERE shop = ? AND user_id = ?",
             {&shop_v, &user_v}},
            {"SELECT id, 1 + in_doubt, amount, balance_before, sent_at FROM balance_move WHERE balance = ? AND "
             "user_id = ? ORDER BY id",
             {&balance_v, &user_v}}};
    };
    auto r = _execute_batch(plan, true, Fetch::all);
    if (!r) return std::nullopt;
    LinkCharge out;
    for (const DbRow& row : r->rows) {
        if (row.size() != 5) return std::nullopt;
        std::optional<std::int64_t> v[5];
        for (std::size_t i = 0; i < 5; ++i)
            if (!(v[i] = db_int(row[i]))) return std::nullopt;
        if (*v[1] == 0) out.pending = *v[2];
        else out.moves.push_back({*v[0], *v[1] == 2, *v[2], *v[3], *v[4]});
    }
    return out;
}

std::optional<std::int64_t> SQLiteCache::begin_charge_report(const std::string& shop, std::int64_t user_id,
                                                             std::int64_t amount, std::int64_t balance_before,
                                                             std::int64_t sent_at) {
    const auto t = tables_of(shop);
    if (!t || amount <= 0) return std::nullopt;
    const DbValue shop_v = shop, user_v = user_id, amount_v = amount, before_v = balance_before, at_v = sent_at,
                  balance_v = std::string(t->balance);
    auto plan = [&](int) {
        return std::vector<Statement>{
            {link_charge_create_sql(), {}},
            {kMovesCreate, {}},
            {"UPDATE jx_charge SET amount = amount - ? WHERE shop = ? AND user_id = ? AND amount >= ?",
             {&amount_v, &shop_v, &user_v, &amount_v}},
            {"INSERT INTO balance_move (balance, user_id, amount, in_doubt, balance_before, sent_at) "
             "SELECT ?, ?, ?, 1, ?, ? WHERE changes() = 1",
             {&balance_v, &user_v, &amount_v, &before_v, &at_v}},
            {"SELECT last_insert_rowid() WHERE changes() = 1", {}}};
    };
    auto r = _execute_batch(plan, true, Fetch::all);
    if (!r || r->rows.empty() || r->rows.front().empty()) return std::nullopt;
    return db_int(r->rows.front().front());
}

bool SQLiteCache::end_charge_report(const std::string& shop, std::int64_t user_id, std::int64_t report_id,
                                    bool taken) {
    const auto t = tables_of(shop);
    if (!t) return false;
    const DbValue shop_v = shop, user_v = user_id, id_v = report_id, balance_v = std::string(t->balance);
    const std::string lower = std::string("UPDATE user SET ") + t->balance + " = " + t->balance +
                              " - (SELECT amount FROM balance_move WHERE id = ? AND in_doubt = 1) WHERE id = ? AND "
                              "EXISTS (SELECT 1 FROM balance_move WHERE id = ? AND in_doubt = 1)";
    auto plan = [&](int) {
        std::vector<Statement> out{{link_charge_create_sql(), {}}, {kMovesCreate, {}}};
        if (taken) {
            out.push_back({lower, {&id_v, &user_v, &id_v}});
            out.push_back({"UPDATE balance_move SET in_doubt = 0, amount = -amount WHERE id = ? AND in_doubt = 1",
                           {&id_v}});
        } else {
            out.push_back({"INSERT INTO jx_charge (shop, user_id, amount) SELECT ?, ?, amount FROM balance_move "
                           "WHERE id = ? AND in_doubt = 1 "
                           "ON CONFLICT (shop, user_id) DO UPDATE SET amount = amount + excluded.amount",
                           {&shop_v, &user_v, &id_v}});
            out.push_back({"DELETE FROM balance_move WHERE id = ? AND in_doubt = 1", {&id_v}});
        }
        out.push_back({kPruneMoves, {&balance_v, &user_v, &balance_v, &user_v}});
        return out;
    };
    return _execute_batch(plan, true, Fetch::none).ok();
}

bool SQLiteCache::settle_charge_reports(const std::string& shop, std::int64_t user_id,
                                        const std::vector<std::int64_t>& ids, std::int64_t taken, std::int64_t back) {
    const auto t = tables_of(shop);
    if (!t) return false;
    const DbValue shop_v = shop, user_v = user_id, taken_v = taken, back_v = back, balance_v = std::string(t->balance);
    std::vector<DbValue> id_values(ids.begin(), ids.end());
    const std::string lower =
        std::string("UPDATE user SET ") + t->balance + " = " + t->balance + " - ? WHERE id = ?";
    auto plan = [&](int) {
        std::vector<Statement> out{{link_charge_create_sql(), {}}, {kMovesCreate, {}}};
        if (taken != 0) out.push_back({lower, {&taken_v, &user_v}});
        if (back != 0) out.push_back({kBackToPending, {&shop_v, &user_v, &back_v}});
        for (const DbValue& id : id_values)
            out.push_back({"DELETE FROM balance_move WHERE id = ? AND in_doubt = 1", {&id}});
        out.push_back({kPruneMoves, {&balance_v, &user_v, &balance_v, &user_v}});
        return out;
    };
    return _execute_batch(plan, true, Fetch::none).ok();
}

bool SQLiteCache::record_balance_move(const std::string& balance, std::int64_t user_id, std::int64_t change,
                                      std::int64_t at) {
    if (!is_balance(balance)) return false;
    const DbValue balance_v = balance, user_v = user_id, change_v = change, at_v = at;
    auto plan = [&](int) {
        return std::vector<Statement>{
            {kMovesCreate, {}},
            {"INSERT INTO balance_move (balance, user_id, amount, in_doubt, sent_at) SELECT ?, ?, ?, 0, ? WHERE "
             "EXISTS (SELECT 1 FROM balance_move WHERE balance = ? AND user_id = ? AND in_doubt = 1)",
             {&balance_v, &user_v, &change_v, &at_v, &balance_v, &user_v}}};
    };
    return _execute_batch(plan, true, Fetch::none).ok();
}

bool SQLiteCache::has_charge_in_doubt(const std::string& balance, std::int64_t user_id) {
    if (!is_balance(balance)) return false;
    const DbValue balance_v = balance, user_v = user_id;
    auto plan = [&](int) {
        return std::vector<Statement>{
            {kMovesCreate, {}},
            {"SELECT 1 FROM balance_move WHERE balance = ? AND user_id = ? AND in_doubt = 1 LIMIT 1",
             {&balance_v, &user_v}}};
    };
    auto r = _execute_batch(plan, true, Fetch::all);
    return r && !r->rows.empty();
}

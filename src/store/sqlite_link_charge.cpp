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

// Created on first use beside jx_charge, so existing files keep every row's meaning.
const char* kSentCreate =
    "CREATE TABLE IF NOT EXISTS jx_charge_sent (id INTEGER PRIMARY KEY AUTOINCREMENT, shop TEXT NOT NULL, "
    "user_id INTEGER NOT NULL, amount INTEGER NOT NULL, balance_before INTEGER NOT NULL, sent_at INTEGER NOT NULL, "
    "UNIQUE (shop, user_id))";

}  // namespace

std::optional<SQLiteCache::LinkCharge> SQLiteCache::get_link_charge(const std::string& shop, std::int64_t user_id) {
    if (!tables_of(shop)) return std::nullopt;
    const DbValue shop_v = shop, user_v = user_id;
    auto plan = [&](int) {
        return std::vector<Statement>{
            {link_charge_create_sql(), {}},
            {kSentCreate, {}},
            {"SELECT 0, COALESCE(SUM(amount), 0), 0, 0 FROM jx_charge WHERE shop = ? AND user_id = ?",
             {&shop_v, &user_v}},
            {"SELECT 1, amount, balance_before, sent_at FROM jx_charge_sent WHERE shop = ? AND user_id = ?",
             {&shop_v, &user_v}}};
    };
    auto r = _execute_batch(plan, true, Fetch::all);
    if (!r) return std::nullopt;
    LinkCharge out;
    for (const DbRow& row : r->rows) {
        if (row.size() != 4) return std::nullopt;
        const auto kind = db_int(row[0]), amount = db_int(row[1]), before = db_int(row[2]), at = db_int(row[3]);
        if (!kind || !amount || !before || !at) return std::nullopt;
        if (*kind == 0) out.pending = *amount;
        else out.in_doubt = ChargeReport{*amount, *before, *at};
    }
    return out;
}

bool SQLiteCache::begin_charge_report(const std::string& shop, std::int64_t user_id, const ChargeReport& report) {
    if (!tables_of(shop)) return false;
    const DbValue shop_v = shop, user_v = user_id, amount_v = report.amount, before_v = report.balance_before,
                  at_v = report.sent_at;
    auto plan = [&](int) {
        return std::vector<Statement>{
            {link_charge_create_sql(), {}},
            {kSentCreate, {}},
            {"UPDATE jx_charge SET amount = amount - ? WHERE shop = ? AND user_id = ? AND amount >= ? AND NOT EXISTS "
             "(SELECT 1 FROM jx_charge_sent WHERE shop = jx_charge.shop AND user_id = jx_charge.user_id)",
             {&amount_v, &shop_v, &user_v, &amount_v}},
            {"INSERT INTO jx_charge_sent (shop, user_id, amount, balance_before, sent_at) SELECT ?, ?, ?, ?, ? "
             "WHERE changes() = 1",
             {&shop_v, &user_v, &amount_v, &before_v, &at_v}},
            {"SELECT id FROM jx_charge_sent WHERE shop = ? AND user_id = ? AND amount = ? AND sent_at = ?",
             {&shop_v, &user_v, &amount_v, &at_v}}};
    };
    auto r = _execute_batch(plan, true, Fetch::all);
    return r && !r->rows.empty();
}

bool SQLiteCache::end_charge_report(const std::string& shop, std::int64_t user_id, bool taken) {
    const auto t = tables_of(shop);
    if (!t) return false;
    const DbValue shop_v = shop, user_v = user_id;
    const std::string lower = std::string("UPDATE user SET ") + t->balance + " = " + t->balance +
                              " - (SELECT amount FROM jx_charge_sent WHERE shop = ? AND user_id = ?) WHERE id = ? AND "
                              "EXISTS (SELECT 1 FROM jx_charge_sent WHERE shop = ? AND user_id = ?)";
    auto plan = [&](int) {
        std::vector<Statement> out{{link_charge_create_sql(), {}}, {kSentCreate, {}}};
        if (taken)
            out.push_back({lower, {&shop_v, &user_v, &user_v, &shop_v, &user_v}});
        else
            out.push_back({"INSERT INTO jx_charge (shop, user_id, amount) SELECT shop, user_id, amount FROM "
                           "jx_charge_sent WHERE shop = ? AND user_id = ? "
                           "ON CONFLICT (shop, user_id) DO UPDATE SET amount = amount + excluded.amount",
                           {&shop_v, &user_v}});
        out.push_back({"DELETE FROM jx_charge_sent WHERE shop = ? AND user_id = ?", {&shop_v, &user_v}});
        return out;
    };
    return _execute_batch(plan, true, Fetch::none).ok();
}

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

bool SQLiteCache::settle_charge(const std::string& shop, std::int64_t user_id, std::int64_t amount) {
    const auto t = tables_of(shop);
    if (!t) return false;
    const DbValue shop_v = shop, user_v = user_id, amount_v = amount;
    const std::string lower = std::string("UPDATE user SET ") + t->balance + " = " + t->balance + " - ? WHERE id = ?";
    auto plan = [&](int) {
        return std::vector<Statement>{
            {link_charge_create_sql(), {}},
            {"UPDATE jx_charge SET amount = amount - ? WHERE shop = ? AND user_id = ?", {&amount_v, &shop_v, &user_v}},
            {lower, {&amount_v, &user_v}}};
    };
    return _execute_batch(plan, true, Fetch::none).ok();
}

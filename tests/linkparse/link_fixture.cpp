#include "link_fixture.h"

#include <gtest/gtest.h>

#include "platform/program_folder.h"
#include "store/app_consts.h"
#include "store/kv_cache.h"
#include "store/settings.h"

namespace link_test {

standin::StandinOptions quiet() {
    standin::StandinOptions o;
    o.log_requests = false;
    return o;
}

// The user is taken to get id 1, which the diamonds update and the cached user_id both rely on.
void make_store(const std::filesystem::path& dir, std::int64_t points, std::int64_t diamonds) {
    SQLiteCache db(dir / "cache.db");
    for (const auto& spec : SQLiteCache::table_specs()) db.create_table(spec.name, spec.create_sql);
    db._execute_query("ALTER TABLE user ADD COLUMN coin INT DEFAULT 0", {}, true);
    db.insert_user(std::string(kPhone), std::string("pw"), std::string(""), points);
    db.update_user_coin(std::int64_t{1}, diamonds);
    auto cache = KvCache::open(dir / "my_cache");
    ASSERT_TRUE(cache.ok());
    cache->set("username", kPhone);
    cache->set("user_id", 1);
}

// The service gets the same points and diamonds as the local store, so both start equal.
LinkWorkspace::LinkWorkspace(standin::StandinService& service, std::int64_t points, std::int64_t diamonds) {
    workdir_ = std::make_unique<ScopedWorkdir>(dir_.path());
    platform::set_program_folder_for_tests(dir_.path());
    make_store(dir_.path(), points, diamonds);
    db_ = std::make_shared<SQLiteCache>(dir_ / "cache.db");
    EXPECT_TRUE(Settings::install(service.program_settings()).ok());
    service.set_points(kPhone, points);
    service.set_diamonds(kPhone, diamonds);
    AppConsts().modify_token("Bearer " + service.issue_token(kPhone));
}

LinkWorkspace::~LinkWorkspace() { platform::set_program_folder_for_tests({}); }

// Each id becomes a row with text "link <id>" and status 0, in the Pinduoduo table or else the
// other one.
void LinkWorkspace::pend(const LinkKind& kind, const std::vector<std::int64_t>& ids) {
    std::vector<JxRow> rows;
    for (const auto id : ids) rows.push_back({id, "link " + std::to_string(id), std::int64_t{0}});
    ASSERT_TRUE(kind.shop == Shop::Pinduoduo ? db_->insert_pdd_jx(rows) : db_->insert_tb_jx(rows));
}

std::map<std::int64_t, std::int64_t> LinkWorkspace::statuses(const LinkKind& kind) {
    std::map<std::int64_t, std::int64_t> out;
    const auto rows = db_->get_table_content(kind.table);
    // Column 1 holds the goods id and column 3 its status. value() throws if a read fails.
    for (const DbRow& r : rows.value()) out[db_int(r[1]).value()] = db_int(r[3]).value();
    return out;
}

std::int64_t LinkWorkspace::local_balance(const LinkKind& kind) {
    return db_int(db_->get_user(kPhone).value()[kind.balance_column]).value();
}

std::int64_t LinkWorkspace::unsettled(const LinkKind& kind) {
    // Returns -1 when no unsettled charge can be read for user 1.
    return db_->get_unsettled_charge(kind.folder, 1).value_or(-1);
}

// Takes the first n goods in the service's order, or all of them if there are fewer.
std::vector<std::int64_t> sample_ids(const standin::StandinService& service, std::size_t n) {
    std::vector<std::int64_t> ids;
    for (const auto& g : service.goods()) {
        if (ids.size() == n) break;
        ids.push_back(g.rel_item_id);
    }
    return ids;
}

}  // namespace link_test

/*
 * Queues the selected goods for download and charges points for them, all on the caller's thread,
 * which is the worker the download button starts. `queue_selection` reads the filter words and
 * drops goods whose id is not a whole number. It looks up the remaining ids in three database
 * tables and checks the balance both locally and with the service. `accept_goods` then unpacks
 * every detail in parallel and builds the queue rows. A balance move writes those rows together
 * with the pending charge before `charge_report` sends the charge, and only after that is the
 * local score reduced.
 */
#include "catalog/catalog_queue.h"
#include "common/diagnostics.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "records/filter_words.h"
#include "records/goods_record.h"
#include "common/json_text.h"
#include "common/paths.h"
#include "common/py_str.h"
#include "common/text_rules.h"
#include "common/workers.h"
#include "store/balance_moves.h"
#include "store/json_db.h"
#include "store/service_call.h"

using ordered_json = nlohmann::ordered_json;

// Any failure here, including an encoding the converter cannot read, is returned as text, and
// `queue_selection` aborts with it before anything is charged.
Result<std::vector<std::string>> queue_filter_words(const std::filesystem::path& file) {
    using R = Result<std::vector<std::string>>;
    if (auto st = ensure_filter_words_file(file, ""); !st) return R::fail(st.error());
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return R::fail("无法读取 " + path_text(file) + ": 不是文件");
    std::ifstream in(file, std::ios::binary);
    if (!in) return R::fail("无法读取 " + path_text(file));
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return R::fail("无法读取 " + path_text(file));
    const auto text = filter_words_as_utf8(ss.str());
    if (!text) return R::fail(filter_words_encoding_error(file));
    return parse_filter_words(*text);
}

namespace {

// The reply is returned even when the request failed, so the balance move receives its outcome;
// the failure is only logged here.
balance_moves::Reply charge_report(const http::Fields& form) {
    auto request = service_request(http::Method::Post, "api/user/uploadSave", true);
    request.form = form;
    request.total_timeout = balance_request_limit();
    const http::Response response = http::perform(request);
    balance_moves::Reply reply = balance_moves::read_reply(response);
    if (!response.ok()) print_line("保存下载记录失败: " + response.error);
    else if (reply.body.is_null()) print_line("保存下载记录失败: reply is not JSON");
    return reply;
}

// This rechecks the balance with the service for the balance move; it gives no figure when the
// check fails, lacks `data`, or holds something that is not a whole number.
std::optional<std::int64_t> client_figure(CatalogClient& client) {
    const ServerResult check = client.check();
    if (!is_success(check) || !check.contains("data")) return std::nullopt;
    return text_rules::whole_from_json(check["data"]);
}

}  // namespace

ServerResult save_reload(const http::Fields& form) {
    balance_moves::Reply reply = charge_report(form);
    // Without a JSON body the caller still gets an object, with code -1 and a message, instead of
    // null.
    if (reply.body.is_null()) return {{"code", -1}, {"message", "保存失败"}};
    return reply.body;
}

namespace {

QueueOutcome aborted(const std::string& why) {
    print_line(why);
    return {QueueOutcome::Aborted, 0, 0, why};
}

bool is_empty_record(const ordered_json& record) {
    // Only an empty object or an empty array counts as empty; null and scalars do not.
    return (record.is_object() || record.is_array()) && record.empty();
}

ordered_json member(const ordered_json& goods, const char* key) {
    // This returns a copy, and null when the goods is not an object or lacks the key.
    return goods.is_object() && goods.contains(key) ? goods[key] : ordered_json();
}

}  // namespace

// An integer is accepted while it fits in int64, so an unsigned value above INT64_MAX is refused;
// a string such as "12345" is accepted when `parse_whole` accepts it. Floats, booleans and null
// give no id.
std::optional<std::int64_t> queueable_id(const ordered_json& id) {
    if (id.is_number_integer()) {
        if (id.is_number_unsigned() && id.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return id.get<std::int64_t>();
    }
    if (id.is_string()) return text_rules::parse_whole(id.get_ref<const std::string&>());
    return std::nullopt;
}

std::vector<GoodsItem> fileable_goods(const std::vector<GoodsItem>& selected) {
    // A goods whose id cannot name a goods file would be charged and then
    // refused by the download list for ever: it is left out from the start.
    std::vector<GoodsItem> out;
    for (const auto& g : selected) {
        if (queueable_id(member(g.raw, "relItemId"))) out.push_back(g);
        else print_line("商品ID不是整数: " + json_text::shown(member(g.raw, "relItemId")));
    }
    return out;
}

QueueBatch accept_goods(const std::vector<GoodsItem>& selected, const std::set<std::int64_t>& known,
                        const std::vector<std::string>& words) {
    // Unpacking is the slow step: do it for every candidate at once, in parallel.
    std::vector<Result<ordered_json>> records(selected.size(), Result<ordered_json>::fail(""));
    // `records` is pre-filled with failures, and each worker writes only its own index.
    workers::parallel_for(selected.size(), [&](std::size_t i) {
        const ordered_json detail = member(selected[i].raw, "detail");
        records[i] = detail.is_string() ? goods_record::unpack_detail(detail.get_ref<const std::string&>())
                                        : Result<ordered_json>::fail("detail is not a text");
    });

    QueueBatch out;
    for (std::size_t i = 0; i < selected.size(); ++i) {
        const ordered_json& g = selected[i].raw;
        const ordered_json id = member(g, "relItemId");
        // Repeats are found by comparing the JSON ids themselves, while `known` is searched by
        // their integer value.
        if (std::find(out.accepted.begin(), out.accepted.end(), id) != out.accepted.end()) continue;
        // Dereferencing assumes the id is queueable, which `fileable_goods` ensures for the list
        // `queue_selection` passes in.
        if (known.count(*queueable_id(id))) continue;
        if (!records[i].ok()) {
            print_line("解压失败: " + records[i].error());
            continue;
        }
        if (is_empty_record(*records[i])) continue;
        const std::string title = py_str(member(g, "title"));
        bool filtered = false;
        // Any filter word found as a byte substring of the title drops the goods.
        for (const auto& w : words) filtered = filtered || title.find(w) != std::string::npos;
        if (filtered) continue;
        // Each row holds the id, title, price, detail and the three category ids, in that order;
        // `accepted` keeps the matching ids for the charge report.
        out.rows.push_back({db_value(id), db_value(member(g, "title")), db_value(member(g, "price")),
                            db_value(member(g, "detail")), db_value(member(g, "pddFirstId")),
                            db_value(member(g, "pddSecondId")), db_value(member(g, "pddThirdId"))});
        out.accepted.push_back(id);
    }
    return out;
}

QueueOutcome queue_selection(const std::vector<GoodsItem>& all_selected, SQLiteCache& db, const KvCache& cache,
                             CatalogClient& client, const std::filesystem::path& filter_file) {
    auto words = queue_filter_words(filter_file);
    if (!words) return aborted(words.error());

    const std::vector<GoodsItem> selected = fileable_goods(all_selected);

    // Unique ids, first occurrence kept.
    std::vector<ordered_json> unique;
    for (const auto& g : selected) {
        ordered_json id = member(g.raw, "relItemId");
        if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(std::move(id));
    }
    std::vector<std::int64_t> ids;
    for (const auto& id : unique) ids.push_back(*queueable_id(id));
    // All three lookups must succeed; any error aborts before the balance is checked or anything
    // is charged.
    auto in_record = db.search_record(ids);
    auto in_down = db.search_down_repeat(ids);
    auto in_tmp = db.search_down_repeat_tmp(ids);
    for (const auto* r : {&in_record, &in_down, &in_tmp})
        if (!r->ok()) return aborted(r->error());
    std::set<std::int64_t> known;
    for (const auto* r : {&in_record, &in_down, &in_tmp}) known.insert(r->value().begin(), r->value().end());

    const auto username = cache.get("username");
    const std::optional<DbRow> account = db.get_user(username && username->is_string() ? username->get<std::string>() : "");
    const ServerResult check = client.check();
    // A check without `data` gives 0, which then fails the service test below whenever anything is
    // needed.
    const ordered_json figure = check.is_object() && check.contains("data") ? check["data"] : ordered_json(0);

    // The gate counts every selected entry, repeats included.
    const std::int64_t needed = kPointsPerGoods * static_cast<std::int64_t>(selected.size());
    // The local balance is column 4 of the account row; a shorter row or a value that is not an
    // integer refuses the same way as a low balance.
    const std::optional<std::int64_t> local = account && account->size() > 4 ? db_int((*account)[4]) : std::nullopt;
    if (!account || !local || *local <= 0 || *local < needed) return {QueueOutcome::Refused, 0, 0, {}};
    // A figure that is not a whole number tells nothing about the balance:
    // the gate refuses as for a service that cannot be reached.
    auto service = text_rules::whole_from_json(figure);
    if (!service) print_line("invalid literal for int(): " + json_text::shown(figure));
    if (!service || *service < needed) return {QueueOutcome::Refused, 0, 0, {}};

    // The charge counts rows, not the selection: with 5 selected, 1 repeated and 1 already known,
    // the gate needs 5 × kPointsPerGoods but 3 × kPointsPerGoods is charged.
    auto [batch, accepted] = accept_goods(selected, known, *words);
    if (batch.empty()) return {QueueOutcome::NothingAccepted, 0, 0, {}};

    const auto n = static_cast<std::int64_t>(batch.size());
    const auto user_id = cache.get("user_id");
    const auto uid = user_id ? db_int(db_value(*user_id)) : std::nullopt;
    // Nothing has been written or charged yet, so the unchanged local balance is reported.
    if (!uid) return {QueueOutcome::WriteFailed, 0, *local, "no user id"};
    {
        // The queue rows and the charge under way reach the disk together
        // before the charge leaves: a failed write charges nothing.
        balance_moves::Move move(db, balance_moves::Unit::Points, balance_moves::Kind::Down, *uid,
                                 static_cast<std::int64_t>(balance_request_limit() * 1000));
        if (!move.ready() ||
            !move.begin(-kPointsPerGoods * n, [&client] { return client_figure(client); }, {}, &batch))
            return {QueueOutcome::WriteFailed, 0, *local, "insert failed"};
        // The report lists the accepted ids as compact ASCII JSON, with the same total that
        // `begin` recorded.
        const balance_moves::Reply reply = charge_report(
            {{"rel_item_id", json_text::compact_ascii(accepted)}, {"score", std::to_string(kPointsPerGoods * n)}});
        // `end` receives the report's outcome whatever it was; the move is finished when the block
        // closes.
        move.end(reply.outcome);
    }
    // This is reached whatever the report's outcome, and the new figure returned is the local
    // balance less this charge.
    db.minus_user_score(*uid, kPointsPerGoods * n);
    return {QueueOutcome::Queued, n, *local - kPointsPerGoods * n, {}};
}

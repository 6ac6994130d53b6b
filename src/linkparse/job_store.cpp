/*
 * Talks to the job service under API_TB. json_exchange performs a request and parses its body,
 * reporting a transport failure as readable text. search_from_server sends a signed lookup by item
 * id, and submit_to_server posts a JSON save record. Both turn any failure into a printed message
 * and a reply whose "data" is an empty object. read_lookup then reads a lookup reply into a
 * Lookup.
 */
#include "linkparse/job_store.h"

#include "common/diagnostics.h"
#include "common/error_text.h"
#include "common/http.h"
#include "records/goods_job.h"
#include "records/request_sign.h"
#include "store/app_consts.h"
#include "store/settings.h"

std::optional<ordered_json> json_exchange(const http::Request& request, std::string& error, bool* nothing_sent,
                                          bool* no_reply) {
    // Both out-flags may be null. nothing_sent is set only for a transport failure in which
    // nothing went out. no_reply is set for every transport failure.
    const http::Response response = http::perform(request);
    // What the user may read of it: the transport failure in Chinese.
    error = response.ok() ? std::string() : transport_error_text(response);
    if (nothing_sent) *nothing_sent = !response.ok() && response.nothing_sent;
    if (no_reply) *no_reply = !response.ok();
    if (!error.empty()) return std::nullopt;
    auto parsed = json_text::parse(response.body);
    // A body that is not JSON leaves an error text set and returns nullopt, just as a transport
    // failure does.
    if (!parsed) error = "reply is not JSON";
    return parsed;
}

namespace job_store {
namespace {

constexpr double kTimeout = 10;

// The failure shape {"data":{}} lets callers read "data" and find an empty object instead of a
// missing key.
ordered_json failed(const std::string& error) {
    print_line("服务器请求失败: " + error);
    return {{"data", ordered_json::object()}};
}

ordered_json exchange(const http::Request& r) {
    std::string error;
    if (auto reply = json_exchange(r, error)) return *reply;
    return failed(error);
}

// Counts as absent: null, false, numeric zero, and empty text, object or array. Every other value
// counts as present.
bool counts_as_absent(const ordered_json& v) {
    if (v.is_null()) return true;
    if (v.is_boolean()) return !v.get<bool>();
    if (v.is_number()) return v == 0;
    if (v.is_string() || v.is_object() || v.is_array()) return v.empty();
    return false;
}

}  // namespace

// Any "sign" entry is dropped before signing, so a map that already carries its signature signs to
// the same value. std::map hands the fields over in key order.
std::string kyb_param_sign(const std::map<std::string, std::string>& params) {
    http::Fields fields;
    for (const auto& [name, value] : params)
        if (name != "sign") fields.emplace_back(name, value);
    return request_sign(fields, Settings::text("sign_key"));
}

ordered_json search_from_server(std::int64_t rel_item_id) {
    const std::string id = std::to_string(rel_item_id);
    http::Request r;
    r.url = AppConsts().API_TB + "api/tbJobsApi/check";
    // The signature covers only rel_item_id, and it is sent next to it as "sign".
    r.query = {{"rel_item_id", id}, {"sign", kyb_param_sign({{"rel_item_id", id}})}};
    r.connect_timeout = kTimeout;
    r.read_timeout = kTimeout;
    return exchange(r);
}

ordered_json submit_to_server(std::int64_t rel_item_id, const ordered_json& record) {
    http::Request r;
    r.method = http::Method::Post;
    r.url = AppConsts().API_TB + "api/tbJobsApi/save";
    r.headers = {{"Content-Type", "application/json"}};
    r.body = goods_job_body(rel_item_id, record);
    r.connect_timeout = kTimeout;
    r.read_timeout = kTimeout;
    return exchange(r);
}

Lookup read_lookup(const ordered_json& reply) {
    if (!reply.is_object()) return {};
    const auto code = reply.find("code");
    // The code must be the text "0". A numeric 0 does not compare equal to a string, so it is
    // treated as no hit.
    if (code == reply.end() || *code != "0") return {};
    const auto data = reply.find("data");
    // Missing data, null data or an empty text all mean not found. Any other data is a hit, even
    // when it is not an object.
    if (data == reply.end() || data->is_null() || *data == "") return {};
    Lookup hit{true, nullptr};
    if (data->is_object()) {
        const auto goods = data->find("goods");
        // The goods value is kept only when it has a value and is not the text saying the goods
        // does not exist or was taken down. Otherwise hit.goods stays null.
        if (goods != data->end() && !counts_as_absent(*goods) && *goods != "商品不存在或已下架") hit.goods = *goods;
    }
    return hit;
}

}  // namespace job_store

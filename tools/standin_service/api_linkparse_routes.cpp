// Link parsing: the Pinduoduo parse call of the service API, the Taobao job
// store (check and save) and the parse back end (proxy address and item
// server), all on the stand-in's own port.
//
// Taobao sample ids, by their last digit: 1, held by the job store from the
// start; 3, known to the job store as missing; 7, reported missing by the item
// server; 9, not parseable; any other id is served by the item server.
#include <charconv>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/codec.h"
#include "form_codec.h"
#include "routes.h"

namespace standin {
namespace {

using Json = nlohmann::ordered_json;

// The job store of each running service, keyed by its base address.
std::mutex& store_mutex() {
    // One lock guards every job store, and job_store is called only while it is held.
    static std::mutex mu;
    return mu;
}
std::map<long long, Json>& job_store(const Call& call) {
    // There is one store per base address, created empty on first use; std::map keeps the returned
    // reference valid while other stores are added.
    static std::map<std::string, std::map<long long, Json>> stores;
    return stores[call.site.base_url()];
}

Json taobao_record(long long id, const std::string& base_url) {
    const std::string n = std::to_string(id);
    Json goods = Json::object();
    goods["goods_id"] = id;
    goods["goods_name"] = "淘宝样品 " + n + " 纯棉短袖T恤 夏季新款";
    // Images cycle through 48 files by id. Id 1001 gives 1001 % 48 + 1 = 42.jpg, with 43.jpg as
    // the second gallery image.
    goods["image_url"] = base_url + "img/" + std::to_string(id % 48 + 1) + ".jpg";
    goods["gallery"] = Json::array({base_url + "img/" + std::to_string(id % 48 + 1) + ".jpg",
                                    base_url + "img/" + std::to_string((id + 1) % 48 + 1) + ".jpg"});
    goods["price"] = 59.9;
    // sales is the id's last three digits, so 1001 gives 1.
    goods["sales"] = id % 1000;
    goods["is_presale"] = false;
    goods["free_shipping"] = true;
    goods["tags"] = nullptr;
    goods["desc"] = "面料: 棉 100%\n产地: 浙江 '杭州'";
    Json record = Json::object();
    record["goods"] = std::move(goods);
    return record;
}

// The item server's notation: single-quoted texts, True, False and None.
void write_literal(const Json& v, std::string& out) {
    switch (v.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [k, member] : v.items()) {
            if (!first) out += ", ";
            first = false;
            // Keys are written as quoted texts too, in the order the ordered_json object keeps
            // them.
            write_literal(Json(k), out);
            out += ": ";
            write_literal(member, out);
        }
        out += '}';
        return;
    }
    case Json::value_t::array: {
        out += '[';
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out += ", ";
            write_literal(v[i], out);
        }
        out += ']';
        return;
    }
    case Json::value_t::string:
        out += '\'';
        for (const char c : v.get_ref<const std::string&>()) {
            // Backslashes and single quotes get a leading backslash, and a newline becomes the two
            // characters \n.
            if (c == '\\' || c == '\'') out += '\\';
            if (c == '\n') out += "\\n";
            else out += c;
        }
        out += '\'';
        return;
    case Json::value_t::boolean: out += v.get<bool>() ? "True" : "False"; return;
    case Json::value_t::null: out += "None"; return;
    // Numbers fall through to the JSON dump, so 59.9 stays 59.9.
    default: out += v.dump(); return;
    }
}

Reply text_reply(std::string body) { return Reply{200, "text/plain; charset=utf-8", std::move(body), false}; }

Reply pdd_jx(const Call& call) {
    if (!signed_in(call)) return not_signed_in();
    const Json body = Json::parse(call.request.body, nullptr, false);
    if (!body.is_object() || !body.contains("goods_id") || !body["goods_id"].is_array()) return failure("参数错误");
    Json data = Json::object();
    for (const Json& id : body["goods_id"]) {
        // Unlike the catalogue route's parse, one id that is not an integer fails the whole
        // request here.
        if (!id.is_number_integer()) return failure("参数错误");
        const SampleGoods* g = call.site.data().find(id.get<long long>());
        // Ids absent from the catalogue map to null, and the key is the id's decimal text.
        data[std::to_string(id.get<long long>())] = g ? Json(g->detail) : Json(nullptr);
    }
    return success(std::move(data), "解析成功");
}

Reply tb_check(const Call& call) {
    const std::string id_text = call.request.query_value("rel_item_id").value_or("");
    const auto id = decimal_whole(id_text);
    const std::string sign = call.request.query_value("sign").value_or("");
    // The sign is the MD5 hex of the form-escaped id text followed by the sign key. An id that is
    // not a whole number gets the same signature failure.
    if (!id || sign != codec::md5_hex(form_escape(id_text) + call.options.sign_key)) return failure("签名错误");
    Json data = Json::object();
    data["rel_item_id"] = *id;
    {
        std::lock_guard lock(store_mutex());
        auto& store = job_store(call);
        // Saved jobs are looked up first, so a save overrides the last-digit rules for that id.
        if (const auto it = store.find(*id); it != store.end()) {
            data["goods"] = it->second;
            return success(std::move(data));
        }
    }
    // This record is built on each call and is never stored.
    if (*id % 10 == 1) {
        data["goods"] = taobao_record(*id, call.site.base_url());
        return success(std::move(data));
    }
    if (*id % 10 == 3) {
        // For last digit 3, the goods field holds a message text instead of an object, still
        // inside a success reply.
        data["goods"] = "商品不存在或已下架";
        return success(std::move(data));
    }
    // Every other id gets a body with code "1" and empty data, sent as is rather than through
    // failure.
    Json body = Json::object();
    body["code"] = "1";
    body["message"] = "暂无数据";
    body["data"] = "";
    return json_reply(body);
}

Reply tb_save(const Call& call) {
    const Json job = Json::parse(call.request.body, nullptr, false);
    if (!job.is_object() || !job.contains("rel_item_id") || !job.contains("goods") ||
        !job["rel_item_id"].is_number_integer())
        return failure("参数错误");
    std::lock_guard lock(store_mutex());
    // A later save for the same id replaces the earlier goods.
    job_store(call)[job["rel_item_id"].get<long long>()] = job["goods"];
    return success(Json::object(), "保存成功");
}

Reply get_ip(const Call& call) {
    const std::string base = call.site.base_url();   // "http://127.0.0.1:<port>/"
    return text_reply(base.substr(7, base.size() - 8));
}

Reply item_info(const Call& call) {
    const Fields fields = parse_form(call.request.body);
    std::optional<long long> id;
    std::string token;
    for (const auto& [k, v] : fields) {
        // When a field repeats, the last itemid and token win, and an unparseable itemid clears
        // any earlier one.
        if (k == "itemid") id = decimal_whole(v);
        if (k == "token") token = v;
    }
    // A missing id and a wrong token get the same plain-text failure.
    if (!id || token != call.options.tb_token) return text_reply("请求失败,请重新尝试");
    if (*id % 10 == 7) return text_reply("\n 商品不存在或已下架 \n");
    if (*id % 10 == 9) return text_reply("不支持解析");
    std::string out;
    // The reply is the record in the item server's notation, not JSON.
    write_literal(taobao_record(*id, call.site.base_url()), out);
    return text_reply(out);
}

}  // namespace

void add_linkparse_routes(RouteTable& table) {
    table.exact["api/api/pddJx"] = {"POST", pdd_jx};
    table.exact["api/tbJobsApi/check"] = {"GET", tb_check};
    table.exact["api/tbJobsApi/save"] = {"POST", tb_save};
    table.exact["getip/xq"] = {"GET", get_ip};
    // Route keys have no leading slash, and getip and iteminfo sit outside the api prefix in the
    // same table.
    table.exact["iteminfo/88"] = {"POST", item_info};
}

}  // namespace standin

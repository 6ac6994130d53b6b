/*
 * Carries out the two per-shop steps for one goods: a decide call that fetches its data and a
 * detail call that files it. The duolink pair posts the id to the service and takes the payload
 * under data[id]. Its detail call then unpacks that payload, blanks presale texts and writes it to
 * "pdd". The taolink pair tries the job store first, falls back to TaolinkProbe, and saves a fresh
 * record back to the job store before writing it to "tb" as received. shop_calls picks the pair
 * from the link's shop.
 */
#include "linkparse/shop_paths.h"

#include <stdexcept>

#include "common/diagnostics.h"
#include "common/paths.h"
#include "linkparse/job_store.h"
#include "linkparse/taolink_probe.h"
#include "records/goods_files.h"
#include "records/goods_record.h"
#include "records/record_cleaning.h"
#include "store/service_call.h"

namespace {

Status write_into(const char* folder, std::int64_t goods_id, const ordered_json& record) {
    // Failing to resolve the folder path and failing to write both become a failed Status.
    const auto dir = default_path(folder);
    if (!dir) return Status::fail(dir.error());
    const auto written = goods_files::write_goods_file(*dir, goods_id, record);
    // The folder is named: one that exists but takes no files is otherwise
    // hard to tell from a bad record.
    if (!written) return Status::fail("写入文件失败: " + path_text(*dir) + ": " + written.error());
    return {};
}

Decision parsed(ordered_json record) {
    Decision d;
    d.success = true;
    d.record = std::move(record);
    return d;
}

// unreachable marks failures where no reply came at all, as opposed to a reply that lacked the
// goods.
Decision failure(std::string reason, bool unreachable = false) {
    Decision d;
    d.reason = std::move(reason);
    d.unreachable = unreachable;
    return d;
}

// The service's own word on a reply, when it gives one.
std::string reply_message(const ordered_json& reply) {
    if (!reply.is_object()) return {};
    const auto m = reply.find("message");
    return m != reply.end() && m->is_string() ? m->get<std::string>() : std::string();
}

}  // namespace

ordered_json duolink_submit_to_server(const std::vector<std::int64_t>& goods_ids, std::string* error,
                                      bool* no_reply) {
    http::Request r = service_request(http::Method::Post, "api/api/pddJx", true);
    r.body = json_text::compact_ascii({{"goods_id", goods_ids}});
    r.read_timeout = 10;
    r.connect_timeout = 10;
    std::string failed;
    // The reply is returned without any check of its shape; duolink_decide looks for data itself.
    if (auto reply = json_exchange(r, failed, nullptr, no_reply)) return *reply;
    print_line("服务器请求失败: " + failed);
    if (error) *error = failed;
    return {{"data", ordered_json::object()}};
}

Decision duolink_decide(std::int64_t goods_id) {
    std::string error;
    bool no_reply = false;
    const ordered_json reply = duolink_submit_to_server({goods_id}, &error, &no_reply);
    // Checked before the error text, so an exchange that got no reply is marked unreachable rather
    // than treated as an ordinary request failure.
    if (no_reply) return failure("服务器无法访问: " + error, true);
    if (!error.empty()) return failure("服务器请求失败: " + error);
    // A reply without data is thrown rather than returned as a Decision.
    if (!reply.is_object() || !reply.contains("data")) throw std::runtime_error("回复中没有data: " + reply_message(reply));
    const ordered_json& data = reply["data"];
    const std::string key = std::to_string(goods_id);
    // data is keyed by the id as decimal text, so 123 becomes "123". A missing or null entry
    // fails, and the service's message is added only when the reply is not a success.
    if (!data.is_object() || !data.contains(key) || data[key].is_null()) {
        const std::string said = is_success(reply) ? std::string() : reply_message(reply);
        return failure(said.empty() ? "服务器未返回该商品的数据" : "服务器未返回该商品的数据: " + said);
    }
    return parsed(data[key]);
}

Status duolink_detail(std::int64_t goods_id, const ordered_json& packed) {
    if (!packed.is_string()) return Status::fail("payload is not a text");
    Result<ordered_json> record = goods_record::unpack_detail(packed.get_ref<const std::string&>());
    if (!record) return Status::fail(record.error());
    // Presale replacement applies only to object records. Its result is ignored and the record is
    // written either way.
    if (record->is_object()) (void)record_cleaning::replace_presale_deep(record.value());
    return write_into("pdd", goods_id, *record);
}

bool is_goods_record(const ordered_json& value) {
    // {} and [] do not count. For a list only the first element is checked, so [{"a":1}, 5]
    // passes.
    if (value.is_object()) return !value.empty();
    return value.is_array() && !value.empty() && value.front().is_object() && !value.front().empty();
}

Decision taolink_decide(std::int64_t goods_id) {
    const auto lookup = job_store::read_lookup(job_store::search_from_server(goods_id));
    if (lookup.hit) {
        // A job-store hit whose goods is null fails at once, without asking the back end.
        if (lookup.goods.is_null()) return failure("商品不存在或已下架");
        return parsed(lookup.goods);
    }
    TaolinkProbe probe(goods_id);
    auto result = probe.do_handle();
    // A do_handle failure, such as an item reply the literal reader refused, propagates as an
    // exception.
    if (!result) throw std::runtime_error(result.error());
    if (result->code != 1) {
        if (probe.back_end_unreachable()) return failure("解析服务无法访问: " + probe.transport_error(), true);
        return failure("不支持解析，或多次请求没有可用的回复");
    }
    if (result->data.is_null()) {   // reported missing: charged
        Decision d = failure("商品不存在或已下架");
        d.charged_failure = true;
        return d;
    }
    // Anything but a record fails the goods, uncharged.
    if (!is_goods_record(result->data)) throw std::runtime_error("item reply is not a goods record");
    // Only a fresh back-end record is saved to the job store; a record taken from the store is not
    // submitted again.
    job_store::submit_to_server(goods_id, result->data);
    return parsed(std::move(result->data));
}

Status taolink_detail(std::int64_t goods_id, const ordered_json& record) { return write_into("tb", goods_id, record); }

ShopCalls shop_calls(const LinkKind& kind) {
    if (kind.shop == Shop::Pinduoduo) return {duolink_decide, duolink_detail};
    return {taolink_decide, taolink_detail};
}

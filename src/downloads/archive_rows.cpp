// The page request of the history export and the cleaning of its rows.
#include <cmath>
#include <string>
#include <utility>

#include "common/diagnostics.h"
#include "common/error_text.h"
#include "common/text_rules.h"
#include "downloads/archive_export.h"
#include "records/goods_record.h"
#include "records/record_cleaning.h"
#include "store/app_consts.h"
#include "store/service_call.h"
#include "common/json_text.h"

namespace archive {

namespace {

// Gives null instead of throwing when the value is not an object or lacks the key, so lookups can
// be chained over any reply shape.
const ordered_json* member(const ordered_json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// Empty when the member is missing; otherwise whatever text_rules::whole_from_json makes of it.
std::optional<std::int64_t> whole_member(const ordered_json& row, const char* name) {
    const ordered_json* v = member(row, name);
    return v ? text_rules::whole_from_json(*v) : std::nullopt;
}

// Logs the message and returns a page built from AppConsts().error with the flag set and the
// message kept for the caller.
HistoryPage request_failed(std::string error) {
    print_line("请求历史记录错误: " + error);
    return {AppConsts().error, true, std::move(error)};
}

}  // namespace

// The cursor is sent as the id query value. A transport failure and a body that is not JSON both
// give a failed page, the latter naming the HTTP status. A parsed body is returned as it is even
// when the service refused the request; refusal() tells these cases apart.
HistoryPage get_history(std::int64_t cursor) {
    const http::Request request =
        service_request(http::Method::Get, "api/user/downRecord?id=" + std::to_string(cursor), true);
    const http::Response response = http::perform(request);
    if (!response.ok()) return request_failed(transport_error_text(response));
    auto parsed = json_text::parse(response.body);
    if (!parsed) return request_failed("服务器回复无法读取（HTTP " + std::to_string(response.status) + "）");
    return {std::move(*parsed), false, {}};
}

// A missing data or list member, or a list that is not an array, gives the shared empty array, so
// callers can iterate without checks. Because it is static, the returned reference stays valid.
const ordered_json& page_rows(const ServerResult& result) {
    static const ordered_json kNone = ordered_json::array();
    const ordered_json* data = member(result, "data");
    const ordered_json* list = data ? member(*data, "list") : nullptr;
    return list && list->is_array() ? *list : kNone;
}

// Empty for a reply that is not an object or that is_success accepts. Otherwise a non-empty
// message string is used as it is; without one, the code is shown, or 无 when there is no code.
std::optional<std::string> refusal(const ServerResult& result) {
    if (!result.is_object() || is_success(result)) return std::nullopt;
    const ordered_json* message = member(result, "message");
    if (message && message->is_string() && !message->get_ref<const std::string&>().empty())
        return message->get<std::string>();
    const ordered_json* code = member(result, "code");
    return "服务拒绝了请求 (code " + (code ? json_text::shown(*code) : std::string("无")) + ")";
}

// The next cursor is data.id, read as a whole number; empty when data or a usable id is missing.
std::optional<std::int64_t> next_cursor(const ServerResult& result) {
    const ordered_json* data = member(result, "data");
    return data ? whole_member(*data, "id") : std::nullopt;
}

// Stops at the first problem with a message. In order it checks the row shape, the goods id and
// the detail text, then unpacks detail into a record, repairs its title and passes the record
// through replace_presale_in_dict.
Result<ExportRow> make_export_row(const ordered_json& row) {
    using Failed = Result<ExportRow>;
    if (!row.is_object()) return Failed::fail("历史记录行不是对象");
    ExportRow out;
    out.id = row.value("id", ordered_json());
    // The goods id names the file, so only a whole number will do: 31.9 cut
    // to 31 would name another goods's file.
    const ordered_json* rel = member(row, "relItemId");
    const auto goods_id = rel ? text_rules::whole_from_json(*rel) : std::nullopt;
    // A float such as 31.0 still passes and becomes 31.
    if (!goods_id || (rel->is_number_float() && std::trunc(rel->get<double>()) != rel->get<double>()))
        return Failed::fail("商品ID不是整数");
    out.rel_item_id = *goods_id;
    out.first_nav_id = whole_member(row, "navFirstId");
    out.second_nav_id = whole_member(row, "navSecondId");
    out.third_nav_id = whole_member(row, "navThirdId");

    const ordered_json* packed = member(row, "detail");
    if (!packed || !packed->is_string()) return Failed::fail("detail 不是文本");
    auto unpacked = goods_record::unpack_detail(packed->get_ref<const std::string&>());
    if (!unpacked) return Failed::fail(unpacked.error());
    ordered_json record = std::move(unpacked.value());

    auto lookup = goods_record::title_lookup_lenient(record);
    if (!lookup) return Failed::fail(lookup.error());
    const ordered_json& title = lookup->title;
    // A null title is filled from the row's own title field. A non-empty title that
    // is_unicode_escape accepts sends the whole record through process_escape_sequences; its
    // errors are only logged and do not fail the row.
    if (title.is_null()) {
        goods_record::fill_null_title(record, lookup->shape, row.value("title", ordered_json()));
    } else if (title.is_string() && !title.get_ref<const std::string&>().empty() &&
               record_cleaning::is_unicode_escape(title.get_ref<const std::string&>())) {
        record = record_cleaning::process_escape_sequences(
            record, [](const std::string& error) { print_line("处理字符串转义错误: " + error); });
    }
    if (auto blanked = record_cleaning::replace_presale_in_dict(record); !blanked) return Failed::fail(blanked.error());
    out.detail = std::move(record);
    return out;
}

// A missing id gives the text None. A string id is returned without JSON quotes, and any other
// value goes through json_text::shown.
std::string row_id_text(const ordered_json& row) {
    const ordered_json* id = member(row, "id");
    if (!id) return "None";
    return id->is_string() ? id->get<std::string>() : json_text::shown(*id);
}

}  // namespace archive

/*
 * Turns a search form into a signed query, reads the service's reply into goods, and builds each
 * card's texts from one goods entry. `search_params` and `get_sign` make the request;
 * `search_goods` checks the reply through `reply_goods`; `load_data` then unpacks each goods'
 * first picture in parallel. `card_texts` combines the title, price, sales, id and date helpers,
 * and `column_count` turns a canvas width into columns. None of it touches widgets.
 */
#include "catalog/catalog_query.h"
#include "common/diagnostics.h"

#include <QDateTime>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "common/charsets.h"
#include "common/json_text.h"
#include "records/goods_record.h"
#include "common/py_str.h"
#include "records/record_cleaning.h"
#include "records/request_sign.h"
#include "common/text_rules.h"
#include "common/workers.h"
#include "store/money.h"
#include "common/json_text.h"
#include "store/server_result.h"

using ordered_json = nlohmann::ordered_json;

http::Fields search_params(const SearchForm& form, const std::string& sign_key) {
    // `page` and `perPage` always come first; each optional field is appended only when set, so
    // the signature covers exactly the fields that are sent.
    http::Fields p{{"page", std::to_string(form.current_page)}, {"perPage", form.per_page}};
    auto add_text = [&p](const char* name, const std::string& value) {
        if (!value.empty()) p.emplace_back(name, value);
    };
    add_text("rel_item_id", form.rel_item_id);
    add_text("title", form.title);
    // A category of 0 means none chosen, and the field is left out rather than sent as "0".
    if (form.first_option != 0) p.emplace_back("pdd_first_id", std::to_string(form.first_option));
    if (form.second_option != 0) p.emplace_back("pdd_second_id", std::to_string(form.second_option));
    add_text("created_start", form.created_start);
    add_text("created_end", form.created_end);
    add_text("sales", form.sales);
    add_text("price_start", form.price_start);
    add_text("price_end", form.price_end);
    // The signature is computed over the fields gathered so far and then appended, so it never
    // covers itself.
    p.emplace_back("sign", request_sign(p, sign_key));
    return p;
}

std::string get_sign(http::Fields& params, const std::string& sign_key) {
    // This changes the caller's set: any `sign` field is removed and stays removed after the call.
    std::erase_if(params, [](const auto& kv) { return kv.first == "sign"; });
    return request_sign(params, sign_key);
}

Result<std::vector<ordered_json>> reply_goods(const ordered_json& reply) {
    using R = Result<std::vector<ordered_json>>;
    if (!reply.is_object()) return R::fail("reply is not an object");
    auto outer = reply.find("data");
    // A reply without `data`, or without `data`.`data`, gives an empty list, not a failure; only a
    // member of the wrong type fails.
    if (outer == reply.end()) return std::vector<ordered_json>{};
    if (!outer->is_object()) return R::fail("'data' is not an object");
    auto inner = outer->find("data");
    if (inner == outer->end()) return std::vector<ordered_json>{};
    if (!inner->is_array()) return R::fail("goods list is not a list");
    return std::vector<ordered_json>(inner->begin(), inner->end());
}

Result<std::vector<ordered_json>> search_goods(const ordered_json& reply, const std::string& failure) {
    using R = Result<std::vector<ordered_json>>;
    // A transport failure from the client wins over whatever reply came with it.
    if (!failure.empty()) return R::fail(failure);
    auto goods = reply_goods(reply);
    if (!goods) return R::fail("服务器回复无法读取（" + goods.error() + "）");
    // An empty list from a reply that is not a success is a refusal: its non-empty `message` is
    // shown, else its `code`, else "无".
    if (goods->empty() && !is_success(reply)) {
        const auto message = reply.find("message");
        if (message != reply.end() && message->is_string() && !message->get_ref<const std::string&>().empty())
            return R::fail("服务器拒绝了搜索：" + message->get<std::string>());
        const auto code = reply.find("code");
        return R::fail("服务器拒绝了搜索（code " + (code == reply.end() ? std::string("无") : py_str(*code)) + "）");
    }
    return goods;
}

namespace {
std::optional<std::string> first_picture_of(const ordered_json& goods) {
    // Any goods without a text `detail`, or whose detail fails to unpack, gives no picture;
    // `load_data` turns that into the placeholder.
    if (!goods.is_object() || !goods.contains("detail") || !goods["detail"].is_string()) return std::nullopt;
    auto record = goods_record::unpack_detail(goods["detail"].get_ref<const std::string&>());
    if (!record) return std::nullopt;
    auto picture = goods_record::first_picture(*record);
    json_text::release(*record);
    return picture;
}
}  // namespace

std::vector<GoodsItem> load_data(const std::vector<ordered_json>& goods, const std::string& placeholder) {
    // A page of 500 records takes tens of milliseconds to unpack: share the
    // goods out over the cores, each index filling its own slot.
    std::vector<std::optional<std::string>> images(goods.size());
    // Each index writes only its own slot, so the workers share no written state; the log lines
    // and the output follow afterwards on this thread, in goods order.
    workers::parallel_for(goods.size(), [&](std::size_t i) { images[i] = first_picture_of(goods[i]); });

    std::vector<GoodsItem> out;
    out.reserve(goods.size());
    for (std::size_t i = 0; i < goods.size(); ++i) {
        if (!images[i]) {
            print_line("解压失败");
        }
        out.push_back({goods[i], images[i].value_or(placeholder)});
    }
    return out;
}

std::string truncate_text(const std::string& title) {
    std::string no_blanks;
    // Only the ASCII space is removed; the cut then counts code points, so a 30-character Chinese
    // title keeps its first 20 characters whole.
    for (char c : title)
        if (c != ' ') no_blanks.push_back(c);
    return text_rules::cut_code_points(no_blanks, 20);
}

std::string format_sales(const ordered_json& goods) {
    std::optional<std::int64_t> sales;
    if (goods.is_object() && goods.contains("sales")) sales = text_rules::whole_from_json(goods["sales"]);
    if (!sales) return "已售 0";
    // 12345 sold becomes 1.2345 ten-thousands, written with one fractional digit and 万; 9999 stays
    // "已售 9999". A missing or non-whole `sales` shows "已售 0".
    if (*sales >= 10000) return "已售 " + text_rules::fixed_text(static_cast<double>(*sales) / 10000.0, 1) + "万";
    return "已售 " + std::to_string(*sales);
}

std::string unicode_escape_to_chinese(const std::string& title) {
    if (auto decoded = record_cleaning::decode_unicode_escape(title)) return *decoded;
    return "转换失败：输入不是有效的Unicode转义序列";
}

void convert_escaped_title(ordered_json& goods) {
    if (!goods.is_object() || !goods.contains("title") || !goods["title"].is_string()) return;
    const std::string& title = goods["title"].get_ref<const std::string&>();
    // Only titles that `is_unicode_escape` accepts are rewritten, and the change is made in the
    // goods itself, so later readers of `title` see the new text.
    if (record_cleaning::is_unicode_escape(title)) goods["title"] = unicode_escape_to_chinese(title);
}

std::string local_date(std::int64_t seconds) {
    // `fromSecsSinceEpoch` gives local time here, so the same seconds can show a different day in
    // a different time zone.
    return QDateTime::fromSecsSinceEpoch(seconds).toString("yyyy-MM-dd").toStdString();
}

Result<CardTexts> card_texts(const ordered_json& goods) {
    using R = Result<CardTexts>;
    if (!goods.is_object()) return R::fail("goods entry is not an object");
    // The first missing key names the failure, for example "'price'", which the grid then logs.
    for (const char* key : {"relItemId", "title", "price", "addTime"})
        if (!goods.contains(key)) return R::fail(std::string("'") + key + "'");
    auto price = convert_to_yuan(goods["price"]);
    if (!price) return R::fail(price.error());
    auto added = text_rules::whole_from_json(goods["addTime"]);
    if (!added) return R::fail("addTime is not a whole number: " + json_text::shown(goods["addTime"]));
    CardTexts t;
    // A lone surrogate a reply's text may keep shows as U+FFFD.
    t.title = truncate_text(charsets::replace_invalid_utf8(py_str(goods["title"])));
    t.price = money_text(*price);
    t.sales = format_sales(goods);
    // Only the id and the title pass through `replace_invalid_utf8`; the price comes from
    // `money_text` and the date from Qt.
    t.id = "ID:" + charsets::replace_invalid_utf8(py_str(goods["relItemId"]));
    t.date = local_date(*added);
    return t;
}

// COLUMN_PITCH is 138 + 2 × 1 = 140, so a width of 685 gives 4 columns; any width below 140, 0
// included, still gives 1.
int column_count(int canvas_width) { return std::max(1, canvas_width / COLUMN_PITCH); }

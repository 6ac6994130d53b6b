#include "fileproc/export_workbook.h"

#include <charconv>
#include <ctime>
#include <initializer_list>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "common/py_str.h"
#include "common/text_rules.h"

namespace export_workbook {

namespace {

const ordered_json& empty_object() {
    static const ordered_json empty = ordered_json::object();
    return empty;
}

// The member of an object, nullptr when missing.
const ordered_json* member(const ordered_json& object, const char* name) {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// Walks objects from root: a missing member counts as an empty object, a
// member of another kind fails.
Result<const ordered_json*> object_at(const ordered_json& root, std::initializer_list<const char*> path) {
    const ordered_json* at = &root;
    std::string walked;
    for (const char* name : path) {
        walked += walked.empty() ? name : std::string("/") + name;
        const ordered_json* next = member(*at, name);
        if (!next) return &empty_object();
        if (!next->is_object()) return Result<const ordered_json*>::fail(walked + " 不是对象");
        at = next;
    }
    return at;
}

ordered_json value_or(const ordered_json& object, const char* name, const ordered_json& fallback) {
    const ordered_json* v = member(object, name);
    return v ? *v : fallback;
}

// Python's truth test of a value.
bool truthy(const ordered_json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0.0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    return !v.empty();
}

// Decimal digits of any script as ASCII digits; nullopt for anything else.
std::optional<std::string> ascii_digits(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto n = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c < 0 || !u_isdigit(c)) return std::nullopt;
        out += static_cast<char>('0' + u_charDigitValue(c));
    }
    return out;
}

// Length of the decimal digit at text[i], 0 when there is none.
std::size_t digit_at(std::string_view text, std::size_t i) {
    if (i >= text.size()) return 0;
    if (static_cast<unsigned char>(text[i]) < 0x80) return text[i] >= '0' && text[i] <= '9' ? 1 : 0;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    auto j = static_cast<std::int32_t>(i);
    UChar32 c;
    U8_NEXT(s, j, static_cast<std::int32_t>(text.size()), c);
    return c >= 0 && u_isdigit(c) ? static_cast<std::size_t>(j) - i : 0;
}

std::size_t digits_at(std::string_view text, std::size_t i) {
    std::size_t len = 0;
    while (const std::size_t d = digit_at(text, i + len)) len += d;
    return len;
}

bool starts_at(std::string_view text, std::size_t i, std::string_view part) {
    return text.substr(i, part.size()) == part;
}

const char* const kDeliveryTexts[] = {"24小时发货", "48小时发货", "预售"};

Result<std::string> delivery_value(const ordered_json* value) {
    const ordered_json list = value ? *value : ordered_json::array();
    std::string out = truthy(list) ? "" : "预售";
    if (!list.is_array()) return out;
    for (const auto& element : list) {
        if (!element.is_object()) return Result<std::string>::fail("发货承诺的元素不是对象");
        const ordered_json* id = member(element, "id");
        if (!id || !id->is_number()) continue;
        const double v = id->get<double>();
        if (v == 12) out = kDeliveryTexts[0];
        else if (v == 13) out = kDeliveryTexts[1];
        else if (v == 98) out = kDeliveryTexts[2];
    }
    return out;
}

std::string category_value(const ordered_json& goods, const ordered_json& tree, std::initializer_list<const char*> ids) {
    std::string out;
    const ordered_json* level = &tree;
    for (const char* name : ids) {
        if (!level->is_object()) break;
        const ordered_json* id = member(goods, name);
        const auto node = level->find(py_str(id ? *id : ordered_json()));
        if (node == level->end() || !node->is_object()) break;
        if (const ordered_json* n = member(*node, "name"); n && n->is_string() && !n->get_ref<const std::string&>().empty())
            out += (out.empty() ? "" : "/") + n->get<std::string>();
        const ordered_json* child = member(*node, "child");
        level = child ? child : &empty_object();
    }
    return out;
}

Result<ordered_json> brand_value(const ordered_json* value) {
    if (!value) return ordered_json("");
    if (!value->is_array()) return Result<ordered_json>::fail("品牌属性不是列表");
    for (const auto& element : *value) {
        if (!element.is_object()) return Result<ordered_json>::fail("品牌属性的元素不是对象");
        const ordered_json* key = member(element, "key");
        if (!key || *key != "品牌") continue;
        const ordered_json* values = member(element, "values");
        if (!values) return ordered_json("");
        if (!values->is_array()) return Result<ordered_json>::fail("品牌的 values 不是列表");
        return values->empty() ? ordered_json("") : values->front();
    }
    return ordered_json("");
}

// The shop name: the member of the shop object when that object is not empty.
ordered_json shop_value(const ordered_json& shop, const char* name) {
    return shop.empty() ? ordered_json("") : value_or(shop, name, "");
}

#define TRY_ASSIGN(target, expr)                                              \
    do {                                                                      \
        auto r_ = (expr);                                                     \
        if (!r_) return Result<Row>::fail(r_.error());                        \
        target = std::move(r_.value());                                       \
    } while (0)

Result<Row> row_with_store(const ordered_json& record, const ordered_json& tree, const std::string& link) {
    const ordered_json *goods, *oak, *mall;
    TRY_ASSIGN(goods, object_at(record, {"store", "initDataObj", "goods"}));
    TRY_ASSIGN(oak, object_at(record, {"store", "initDataObj", "oakData"}));
    TRY_ASSIGN(mall, object_at(record, {"store", "initDataObj", "mall"}));
    const ordered_json *group, *review;
    TRY_ASSIGN(group, object_at(*oak, {"neighborGroup", "neighborData", "combineGroup"}));
    TRY_ASSIGN(review, object_at(*oak, {"review"}));

    Row row(kColumns);
    row[1] = value_or(*goods, "goodsID", "");
    row[2] = value_or(*goods, "goodsName", "");
    TRY_ASSIGN(row[3], delivery_value(member(*oak, "servicePromise")));
    TRY_ASSIGN(row[4], sales_value(member(*goods, "sideSalesTip")));
    TRY_ASSIGN(row[5], price_value(member(*goods, "minGroupPrice")));
    row[6] = time_rule_a(member(*goods, "serverTime"));
    row[7] = value_or(*group, "groupTotal", 0);
    row[8] = value_or(*review, "reviewNum", 0);
    row[9] = category_value(*goods, tree, {"catID1", "catID2", "catID3", "catID4"});
    TRY_ASSIGN(row[10], brand_value(member(*goods, "goodsProperty")));
    row[11] = shop_value(*mall, "mallName");
    row[12] = value_or(*goods, "thumbUrl", "");
    row[13] = link + goods_id_text(row);
    return row;
}

Result<Row> row_flat(const ordered_json& record, const std::string& link) {
    const ordered_json* sku = member(record, "sku");
    if (!sku || !sku->is_array() || sku->empty()) return Result<Row>::fail("sku 缺失或为空");
    if (!sku->front().is_object() || !member(sku->front(), "price")) return Result<Row>::fail("sku 的第一项没有 price");
    const ordered_json* pictures = member(record, "商品大图");
    if (!pictures || !pictures->is_array() || pictures->empty()) return Result<Row>::fail("商品大图 缺失或为空");

    Row row(kColumns);
    row[1] = value_or(record, "商品ID", "");
    row[2] = value_or(record, "商品标题", "");
    row[3] = "";
    row[4] = 0;
    row[5] = sku->front()["price"];
    row[6] = "";
    row[7] = 0;
    row[8] = 0;
    row[9] = "";
    TRY_ASSIGN(row[10], brand_value(member(record, "parameter")));
    row[11] = value_or(record, "店铺名称", "");
    row[12] = pictures->front();
    row[13] = link + goods_id_text(row);
    return row;
}

Result<Row> row_plain(const ordered_json& record, const ordered_json& tree, const std::string& link) {
    const ordered_json *goods, *price, *group, *review, *shop;
    TRY_ASSIGN(goods, object_at(record, {"goods"}));
    TRY_ASSIGN(price, object_at(record, {"price"}));
    TRY_ASSIGN(group, object_at(record, {"neighbor_group", "neighbor_data", "combine_group"}));
    TRY_ASSIGN(review, object_at(record, {"review", "review_data"}));
    TRY_ASSIGN(shop, object_at(record, {"mall_entrance", "mall_data"}));

    Row row(kColumns);
    row[1] = value_or(*goods, "goods_id", "");
    row[2] = value_or(*goods, "goods_name", "");
    TRY_ASSIGN(row[3], delivery_value(member(record, "service_promise")));
    TRY_ASSIGN(row[4], sales_value(member(*goods, "side_sales_tip")));
    TRY_ASSIGN(row[5], price_value(member(*price, "min_group_price")));
    row[6] = time_rule_b(member(record, "server_time"));
    row[7] = value_or(*group, "group_total", 0);
    row[8] = value_or(*review, "review_num", 0);
    row[9] = category_value(*goods, tree, {"cat_id_1", "cat_id_2", "cat_id_3", "cat_id_4"});
    TRY_ASSIGN(row[10], brand_value(member(*goods, "goods_property")));
    row[11] = shop_value(*shop, "mall_name");
    row[12] = value_or(*goods, "thumb_url", "");
    row[13] = link + goods_id_text(row);
    return row;
}

}  // namespace

const std::array<std::string, kColumns>& needed_keys() {
    static const std::array<std::string, kColumns> keys = {
        "序号",     "商品编号", "商品标题", "发货时间", "商品销量", "商品价格(元)", "上架时间",
        "正在拼单", "评价数量", "商品类目", "商品品牌", "商店名称", "商品主图",     "商品链接",
    };
    return keys;
}

std::optional<std::string> extract_rob_count(std::string_view text) {
    constexpr std::string_view kAlready = "已", kRob = "抢", kGroup = "拼", kWan = "万", kPiece = "件";
    for (std::size_t at = text.find(kAlready); at != std::string_view::npos; at = text.find(kAlready, at + 1)) {
        std::size_t i = at + kAlready.size();
        if (!starts_at(text, i, kRob) && !starts_at(text, i, kGroup)) continue;
        i += kRob.size();
        const std::size_t start = i;
        const std::size_t whole = digits_at(text, i);
        if (whole == 0) continue;
        i += whole;
        if (i < text.size() && text[i] == '.') {
            if (const std::size_t frac = digits_at(text, i + 1)) i += 1 + frac;
        }
        if (starts_at(text, i, kWan)) i += kWan.size();
        if (i < text.size() && text[i] == '+') ++i;
        if (starts_at(text, i, kPiece)) return std::string(text.substr(start, i - start));
    }
    return std::nullopt;
}

std::optional<double> convert_to_number(std::string_view count) {
    std::string text;
    for (char c : count)
        if (c != '+') text += c;
    text = text_rules::strip(text);
    bool wan = false;
    for (std::size_t p; (p = text.find("万")) != std::string::npos;) {
        text.erase(p, std::string_view("万").size());
        wan = true;
    }
    // Digits of any script read as ASCII digits; a point and a sign as they are.
    std::string ascii;
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t d = digit_at(text, i); d > 1) {
            ascii += *ascii_digits(text.substr(i, d));
            i += d;
        } else {
            ascii += text[i++];
        }
    }
    ascii = text_rules::strip(ascii);
    if (!ascii.empty() && ascii.front() == '+') ascii.erase(0, 1);
    double value = 0;
    const auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    if (ascii.empty() || ec != std::errc() || end != ascii.data() + ascii.size()) return std::nullopt;
    return wan ? value * 10000 : value;
}

Result<ordered_json> sales_value(const ordered_json* tip) {
    if (!tip || !truthy(*tip)) return ordered_json(0);
    if (!tip->is_string()) return Result<ordered_json>::fail("销量提示不是文本");
    const auto count = extract_rob_count(tip->get_ref<const std::string&>());
    if (!count) return ordered_json(0);
    const auto number = convert_to_number(*count);
    return number ? ordered_json(*number) : ordered_json(0);
}

Result<ordered_json> price_value(const ordered_json* value) {
    double fen = 0;
    if (!value) {
        fen = 0;
    } else if (value->is_string()) {
        const auto digits = ascii_digits(value->get_ref<const std::string&>());
        if (digits && !digits->empty()) std::from_chars(digits->data(), digits->data() + digits->size(), fen);
    } else if (value->is_boolean()) {
        fen = value->get<bool>() ? 1 : 0;
    } else if (value->is_number()) {
        fen = value->get<double>();
    } else {
        return Result<ordered_json>::fail(std::string("价格不是数字: ") + value->type_name());
    }
    return ordered_json(text_rules::round2(fen / 100));
}

std::string local_time_text(std::int64_t seconds) {
    if (seconds <= 0) return "";
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (static_cast<std::int64_t>(t) != seconds || !localtime_r(&t, &tm)) return "";
    if (tm.tm_year + 1900 > 9999) return "";
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

std::string time_rule_a(const ordered_json* value) {
    if (!value) return "";
    const auto seconds = text_rules::whole_from_json(*value);
    return seconds ? local_time_text(*seconds) : "";
}

std::string time_rule_b(const ordered_json* value) {
    if (!value) return "";
    if (value->is_number_integer()) return local_time_text(value->get<std::int64_t>());
    if (!value->is_string()) return "";
    const auto digits = ascii_digits(value->get_ref<const std::string&>());
    if (!digits || digits->empty()) return "";
    const auto seconds = text_rules::parse_whole(*digits);
    return seconds ? local_time_text(*seconds) : "";
}

std::string link_prefix(std::string_view mobile_host) {
    std::string out = "https://" + std::string(mobile_host);
    if (out.back() != '/') out += '/';
    return out + "goods.html?goods_id=";
}

Result<Row> build_row(const ordered_json& record, const ordered_json& tree, const std::string& link) {
    if (!record.is_object()) return Result<Row>::fail("记录不是对象");
    if (record.contains("store")) return row_with_store(record, tree, link);
    if (record.contains("商品标题")) return row_flat(record, link);
    return row_plain(record, tree, link);
}

std::string goods_id_text(const Row& row) {
    return row.size() > 1 ? py_str(row[1]) : "";
}

}  // namespace export_workbook

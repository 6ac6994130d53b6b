/*
 * Turns one parsed goods record into a summary row of kColumns cells, leaving column 0 for the
 * caller. build_row recognises three record shapes: one with a "store" member of nested page data,
 * a flat one keyed by Chinese field names, and a plain one with snake_case keys. Each builder
 * reaches its objects with object_at, fills cells through value_or defaults and the value rules,
 * and builds the link last from column 1. A failing rule stops the row through TRY_ASSIGN with a
 * message naming the problem.
 */
#include "fileproc/export_workbook.h"

#include <initializer_list>

#include "common/py_str.h"

namespace export_workbook {

namespace {

// Static, so object_at can hand out a pointer that stays valid after the call.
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
    // walked builds the slash path for the error, e.g. "store/initDataObj" when initDataObj is a
    // string. A missing member ends the walk with the empty object, so every later lookup falls
    // back to its default.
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

// Copies the member as it is, of whatever type, or the fallback when it is missing.
ordered_json value_or(const ordered_json& object, const char* name, const ordered_json& fallback) {
    const ordered_json* v = member(object, name);
    return v ? *v : fallback;
}

const char* const kDeliveryTexts[] = {"24小时发货", "48小时发货", "预售"};

// A missing or falsy list gives "预售", and a truthy non-array gives "". In a list, each element
// with numeric id 12, 13 or 98 overwrites the text, so the last match wins: ids [13, 12] give
// "24小时发货". A non-object element fails the row.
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

// Each id's py_str text is looked up as a key in the current tree level. A node's non-empty "name"
// is appended with "/", and its "child" becomes the next level. Example: catID1 1 and catID2 5
// against {"1": {name "A", child {"5": {name "B"}}}} give "A/B". The walk stops at the first
// missing node.
std::string category_value(const ordered_json& goods, const ordered_json& tree, std::initializer_list<const char*> ids) {
    std::string out;
    const ordered_json* level = &tree;
    for (const char* name : ids) {
        if (!level->is_object()) break;
        const ordered_json* id = member(goods, name);
        const auto node = level->find(py_str(id ? *id : ordered_json()));
        if (node == level->end() || !node->is_object()) break;
        if (const ordered_json* n = member(*node, "name"); n && n->is_string() && !n->get_ref<const std::string&>().empty()) {
            if (!out.empty()) out += '/';
            out += n->get_ref<const std::string&>();
        }
        const ordered_json* child = member(*node, "child");
        level = child ? child : &empty_object();
    }
    return out;
}

// Returns, as it is, the first value of the first element whose key is "品牌". A missing property,
// no brand entry, or missing or empty values all give "". A non-list, or a non-object element,
// fails the row.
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

// Only for functions returning Result<Row>: a failed expr returns its error from the enclosing
// builder.
#define TRY_ASSIGN(target, expr)                                              \
    do {                                                                      \
        auto r_ = (expr);                                                     \
        if (!r_) return Result<Row>::fail(r_.error());                        \
        target = std::move(r_.value());                                       \
    } while (0)

Result<Row> row_with_store(const ordered_json& record, const ordered_json& tree, const std::string& link) {
    const ordered_json *goods, *oak, *mall;
    // A non-object on the shared "store/initDataObj" path fails the row; a missing one leaves all
    // three as the empty object.
    TRY_ASSIGN(goods, object_at(record, {"store", "initDataObj", "goods"}));
    TRY_ASSIGN(oak, object_at(record, {"store", "initDataObj", "oakData"}));
    TRY_ASSIGN(mall, object_at(record, {"store", "initDataObj", "mall"}));
    const ordered_json *group, *review;
    // These paths start below oakData, so a missing oakData leaves both as the empty object.
    TRY_ASSIGN(group, object_at(*oak, {"neighborGroup", "neighborData", "combineGroup"}));
    TRY_ASSIGN(review, object_at(*oak, {"review"}));

    // Column 0 stays null for the caller's sequence number.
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
    // Must follow row[1], which goods_id_text reads.
    row[13] = link + goods_id_text(row);
    return row;
}

// This shape needs a non-empty sku whose first entry has a price, and a non-empty "商品大图"; without
// either the row fails.
Result<Row> row_flat(const ordered_json& record, const std::string& link) {
    const ordered_json* sku = member(record, "sku");
    if (!sku || !sku->is_array() || sku->empty()) return Result<Row>::fail("sku 缺失或为空");
    if (!sku->front().is_object() || !member(sku->front(), "price")) return Result<Row>::fail("sku 的第一项没有 price");
    const ordered_json* pictures = member(record, "商品大图");
    if (!pictures || !pictures->is_array() || pictures->empty()) return Result<Row>::fail("商品大图 缺失或为空");

    Row row(kColumns);
    row[1] = value_or(record, "商品ID", "");
    row[2] = value_or(record, "商品标题", "");
    // This shape has no delivery, sales, time, group, review or category data, so those cells get
    // fixed empty values.
    row[3] = "";
    row[4] = 0;
    // The price is copied as written, without price_value's division by 100.
    row[5] = sku->front()["price"];
    row[6] = "";
    row[7] = 0;
    row[8] = 0;
    row[9] = "";
    TRY_ASSIGN(row[10], brand_value(member(record, "parameter")));
    row[11] = value_or(record, "店铺名称", "");
    // Column 12 takes the first big picture, where the other shapes use the thumbnail.
    row[12] = pictures->front();
    row[13] = link + goods_id_text(row);
    return row;
}

// Fills the same cells as row_with_store from snake_case names, some at the record's top level
// (service_promise, server_time). Time goes through time_rule_b, which reads only integers and
// digit strings.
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

// Shapes are tested in this order, so a record with both "store" and "商品标题" is built as a store
// record. Anything with neither goes to row_plain, where missing parts give default cells.
Result<Row> build_row(const ordered_json& record, const ordered_json& tree, const std::string& link) {
    if (!record.is_object()) return Result<Row>::fail("记录不是对象");
    if (record.contains("store")) return row_with_store(record, tree, link);
    if (record.contains("商品标题")) return row_flat(record, link);
    return row_plain(record, tree, link);
}

}  // namespace export_workbook

// The catalogue search, the navigation trees and the Pinduoduo parse.
#include <string>

#include "catalogue_search.h"
#include "routes.h"

namespace standin {
namespace {

using Json = nlohmann::ordered_json;

Json goods_item(const SampleGoods& g) {
    // Maps the goods record onto the camel-case keys of the search reply; the three category ids
    // go out as pddFirstId to pddThirdId.
    Json item = Json::object();
    item["relItemId"] = g.rel_item_id;
    item["title"] = g.title;
    item["price"] = g.price;
    item["sales"] = g.sales;
    item["addTime"] = g.add_time;
    item["detail"] = g.detail;
    item["pddFirstId"] = g.first_id;
    item["pddSecondId"] = g.second_id;
    item["pddThirdId"] = g.third_id;
    return item;
}

Reply search(const Call& call) {
    if (!signed_in(call))
        return not_signed_in();
    // The signature covers the query parameters under the configured sign key and is checked only
    // after the sign-in.
    if (!sign_matches(call.request.query, call.options.sign_key))
        return failure("签名错误");
    const SearchOutcome found = search_goods(call.site.data(), call.request.query);
    // search_goods reports bad parameters itself, and its message reaches the caller unchanged.
    if (!found.ok)
        return failure(found.message);

    Json list = Json::array();
    for (const SampleGoods* g : found.page)
        list.push_back(goods_item(*g));
    const auto per_page = static_cast<std::size_t>(found.per_page);
    Json data = Json::object();
    data["data"] = std::move(list);
    data["total"] = found.total;
    data["current_page"] = found.page_no;
    data["per_page"] = found.per_page;
    // Ceiling division: 45 goods at 20 per page give (45 + 19) / 20 = 3 pages, and an empty result
    // still reports one page.
    data["last_page"] = found.total == 0 ? 1 : (found.total + per_page - 1) / per_page;
    return success(std::move(data));
}

// Neither navigation route checks the sign-in, and both build their reply from the same category
// tree.
Reply nav_child(const Call& call) { return success(navigation_tree(call.site.category_tree())); }

Reply nav(const Call& call) { return success(navigation_roots(call.site.category_tree())); }

// The body is JSON although the content type says form.
Reply pdd_parse(const Call& call) {
    if (!signed_in(call))
        return not_signed_in();
    const Json body = Json::parse(call.request.body, nullptr, false);
    const auto ids = body.is_object() ? body.find("goods_id") : body.end();
    // A body that is not JSON, is not an object, or lacks a goods_id array fails as a parameter
    // error.
    if (!body.is_object() || ids == body.end() || !ids->is_array())
        return failure("参数错误");
    Json data = Json::object();
    for (const Json& id : *ids) {
        // Ids that are not integers are skipped without failing the request.
        if (!id.is_number_integer())
            continue;
        const auto value = id.get<long long>();
        const SampleGoods* g = call.site.data().find(value);
        // Each id maps by its decimal text to the goods detail, or to null when the catalogue
        // lacks it.
        data[std::to_string(value)] = g ? Json(g->detail) : Json(nullptr);
    }
    return success(std::move(data), "解析成功");
}

}  // namespace

void add_goods_routes(RouteTable& table) {
    table.exact["api/api/search"] = {"GET", search};
    table.exact["api/api/navChild"] = {"GET", nav_child};
    table.exact["api/api/nav"] = {"GET", nav};
    table.exact["api/api/pddJx"] = {"POST", pdd_parse};
}

}  // namespace standin

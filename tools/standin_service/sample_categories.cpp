/*
 * Builds the sample category tree as nested JSON objects keyed by the id as text. Each node is
 * {"name"} plus an optional "child" object. add_level hangs second-level nodes and their leaves
 * under a first-level node. nav_nodes walks that tree recursively into lists of {id, name, child},
 * turning the keys back into numbers. ordered_json keeps insertion order, so both lists follow the
 * order the tree was built in. SampleData::find maps an id to its goods through the by_id index.
 */
#include "sample_data.h"

#include <initializer_list>
#include <utility>

namespace standin {
namespace {

using Json = nlohmann::ordered_json;

struct Node {
    long long id;
    const char* name;
    std::initializer_list<std::pair<long long, const char*>> leaves;
};

Json node(const char* name) {
    Json n = Json::object();
    n["name"] = name;
    return n;
}

void add_level(Json& parent, std::initializer_list<Node> nodes) {
    Json child = Json::object();
    for (const Node& second : nodes) {
        Json n = node(second.name);
        // A second level without leaves, such as 502, gets no "child" key. nav_nodes then gives it
        // an empty child list.
        if (second.leaves.size() > 0) {
            Json leaves = Json::object();
            for (const auto& [id, name] : second.leaves)
                leaves[std::to_string(id)] = node(name);
            n["child"] = std::move(leaves);
        }
        // Ids become text keys because JSON object keys are strings. nav_nodes turns them back
        // with stoll.
        child[std::to_string(second.id)] = std::move(n);
    }
    parent["child"] = std::move(child);
}

Json nav_nodes(const Json& level, bool deep) {
    Json list = Json::array();
    for (const auto& [key, value] : level.items()) {
        Json n = Json::object();
        n["id"] = std::stoll(key);
        n["name"] = value.at("name");
        // The first-level list leaves out "child" entirely, rather than giving it an empty list.
        if (deep) {
            const auto child = value.find("child");
            n["child"] = child != value.end() ? nav_nodes(*child, true) : Json::array();
        }
        list.push_back(std::move(n));
    }
    return list;
}

}  // namespace

Json sample_category_tree() {
    Json tree = Json::object();

    Json women = node("女装");
    add_level(women, {
        {101, "连衣裙", {{10101, "长袖连衣裙"}, {10102, "短袖连衣裙"}}},
        {102, "T恤", {{10201, "纯棉T恤"}, {10202, "印花T恤"}}},
        {103, "半身裙", {{10301, "百褶裙"}, {10302, "牛仔裙"}}},
    });
    tree["1"] = std::move(women);

    Json men = node("男装");
    add_level(men, {
        {201, "衬衫", {{20101, "商务衬衫"}, {20102, "休闲衬衫"}}},
        {202, "夹克", {{20201, "棒球服"}, {20202, "工装夹克"}}},
    });
    tree["2"] = std::move(men);

    Json food = node("食品");
    add_level(food, {
        {301, "休闲零食", {{30101, "坚果炒货"}, {30102, "饼干糕点"}}},
        {302, "茶叶", {{30201, "绿茶"}, {30202, "红茶"}}},
    });
    tree["3"] = std::move(food);

    Json home = node("家居");
    add_level(home, {
        {401, "收纳整理", {{40101, "收纳箱"}, {40102, "衣架"}}},
        {402, "床上用品", {{40201, "四件套"}, {40202, "枕头"}}},
    });
    tree["4"] = std::move(home);

    Json digital = node("数码配件");
    add_level(digital, {
        {501, "手机壳", {{50101, "硅胶手机壳"}, {50102, "防摔手机壳"}}},
        {502, "数据线", {}},
    });
    tree["5"] = std::move(digital);

    return tree;
}

Json navigation_tree(const Json& tree) { return nav_nodes(tree, true); }

Json navigation_roots(const Json& tree) { return nav_nodes(tree, false); }

const SampleGoods* SampleData::find(long long rel_item_id) const {
    const auto it = by_id.find(rel_item_id);
    // by_id holds positions in goods, so it stays right only while goods keeps its order. An
    // unknown id gives nullptr.
    return it == by_id.end() ? nullptr : &goods[it->second];
}

}  // namespace standin

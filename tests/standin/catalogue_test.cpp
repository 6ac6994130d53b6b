// The signed catalogue search, its filters and pages, and the navigation trees.
#include <functional>
#include <set>

#include "standin_fixture.h"

namespace standin_test {
namespace {

class CatalogueTest : public StandinTest {
protected:
    // The sign-in happens once per test, and the ASSERT stops the test if it fails, so every test
    // below can rely on token.
    void SetUp() override {
        StandinTest::SetUp();
        token = login();
        ASSERT_FALSE(token.empty());
    }
    std::string token;
};

TEST_F(CatalogueTest, SignedSearchWithBearerListsGoodsItems) {
    const Answer a = search(token, {{"page", "1"}, {"perPage", "30"}});
    ASSERT_EQ(a.status, 200);
    ASSERT_EQ(code_of(a), "0") << a.body;
    const Json& list = a.json["data"]["data"];
    // With perPage 30 the first page holds exactly 30 items, in the same order as service.goods(),
    // so item i is compared with goods[i].
    ASSERT_EQ(list.size(), 30u);

    const auto goods = service.goods();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Json& item = list[i];
        const auto& g = goods[i];   // the catalogue's own order
        EXPECT_EQ(item["relItemId"], g.rel_item_id);
        EXPECT_EQ(item["title"], g.title);
        EXPECT_EQ(item["price"], g.price);
        EXPECT_EQ(item["sales"], g.sales);
        EXPECT_EQ(item["addTime"], g.add_time);
        EXPECT_EQ(item["detail"], g.detail);
        EXPECT_EQ(item["pddFirstId"], g.first_id);
        EXPECT_EQ(item["pddSecondId"], g.second_id);
        EXPECT_EQ(item["pddThirdId"], g.third_id);
    }
    // total counts the whole catalogue, not just the page.
    EXPECT_EQ(a.json["data"]["total"], goods.size());
}

TEST_F(CatalogueTest, SignIsCheckedOverTheWholeQuery) {
    // The first search of the program sends nothing but the sign.
    EXPECT_EQ(code_of(search(token, {})), "0");
    // With no page or perPage given, the reply still holds 30 items.
    EXPECT_EQ(search(token, {}).json["data"]["data"].size(), 30u);

    const Fields params = {{"page", "1"}, {"perPage", "30"}, {"title", "T恤 男/XL"}, {"price_end", "99.5"}};
    EXPECT_EQ(code_of(search(token, params)), "0");

    struct Case {
        const char* what;
        Fields query;
    };
    // Setting the first pair (page) to "2" after signing must break the sign; adding a parameter
    // after signing must break it too, so the sign covers every parameter sent.
    Fields tampered = signed_query(params);
    tampered[0].second = "2";
    Fields extra = signed_query(params);
    extra.emplace_back("sales", "1");
    const Case refused[] = {
        {"no sign", params},
        {"a changed value", tampered},
        {"a parameter added after signing", extra},
        {"another key", [&] {
             // The same parameters signed with a different key are refused, so the key is part of
             // the sign.
             Fields q = params;
             q.emplace_back("sign", sign_of(params, "another-key-12345678"));
             return q;
         }()},
    };
    for (const Case& c : refused) {
        const Answer a = get("api/api/search", token, c.query);
        EXPECT_EQ(code_of(a), "1") << c.what;
        EXPECT_EQ(a.json.value("message", ""), "签名错误") << c.what;
    }
}

TEST_F(CatalogueTest, FiltersNarrowTheCatalogue) {
    using Pred = std::function<bool(const standin::SampleGoods&)>;
    const auto goods = service.goods();
    // Filtering by this item's rel_item_id must return exactly this one item.
    const auto& some = goods[17];
    struct Case {
        Fields params;
        Pred keep;
    };
    // Each filter comes with the predicate that picks the same goods from the service's own list;
    // the last case shows that blank or empty filter values are ignored rather than refused.
    const Case cases[] = {
        {{{"rel_item_id", std::to_string(some.rel_item_id)}}, [&](auto& g) { return g.rel_item_id == some.rel_item_id; }},
        {{{"title", "连衣裙"}}, [](auto& g) { return g.title.find("连衣裙") != std::string::npos; }},
        {{{"title", "预售"}}, [](auto& g) { return g.title.find("预售") != std::string::npos; }},
        {{{"pdd_first_id", "1"}}, [](auto& g) { return g.first_id == 1; }},
        {{{"pdd_first_id", "3"}, {"pdd_second_id", "302"}}, [](auto& g) { return g.second_id == 302; }},
        {{{"price_start", "1000"}, {"price_end", "2000.5"}}, [](auto& g) { return g.price >= 1000 && g.price <= 2000; }},
        {{{"sales", "10000"}}, [](auto& g) { return g.sales >= 10000; }},
        {{{"created_start", "2025-03-01"}, {"created_end", "2025-03-31"}},
         [](auto& g) { return g.add_time >= 1740787200 && g.add_time < 1743465600; }},
        {{{"title", "连衣裙"}, {"sales", "  "}, {"price_start", ""}},
         [](auto& g) { return g.title.find("连衣裙") != std::string::npos; }},
    };
    for (const Case& c : cases) {
        Fields params = c.params;
        // page 1 and perPage 500 go first so the whole filtered result fits on one page. want must
        // not be empty, so a filter that matches nothing cannot pass by agreeing with an empty
        // expectation.
        params.insert(params.begin(), {{"page", "1"}, {"perPage", "500"}});
        SCOPED_TRACE(encode(params));
        const Answer a = search(token, params);
        ASSERT_EQ(code_of(a), "0") << a.body;
        std::set<long long> got, want;
        for (const Json& item : a.json["data"]["data"])
            got.insert(item["relItemId"].get<long long>());
        for (const auto& g : goods)
            if (c.keep(g))
                want.insert(g.rel_item_id);
        EXPECT_FALSE(want.empty());
        EXPECT_EQ(got, want);
    }
}

// Letters where a number or date is expected refuse the whole query, unlike the blank values that
// the filter cases ignore.
TEST_F(CatalogueTest, UnreadableFilterValuesRefuseTheQuery) {
    for (const char* name : {"price_start", "sales", "created_end", "pdd_first_id"}) {
        const Answer a = search(token, {{"page", "1"}, {"perPage", "30"}, {name, "abc"}});
        EXPECT_EQ(code_of(a), "1") << name;
    }
}

TEST_F(CatalogueTest, PagesOf500And30CoverTheCatalogue) {
    const std::size_t total = service.goods().size();
    struct Case {
        const char* page;
        const char* per_page;
        std::size_t count;
        std::size_t first_index;
    };
    // Pages of 500 split the catalogue in two (page 3 is empty), an unreadable perPage falls back
    // to 30, page 0 acts as page 1, a huge page number gives nothing, and perPage 1000 is capped
    // at 500.
    const Case cases[] = {
        {"1", "500", 500, 0},   {"2", "500", total - 500, 500}, {"3", "500", 0, 0},
        {"1", "30", 30, 0},     {"2", "30", 30, 30},            {"1", "abc", 30, 0},
        {"0", "30", 30, 0},     {"99999999999999", "500", 0, 0}, {"1", "1000", 500, 0},
    };
    const auto goods = service.goods();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.page) + " / " + c.per_page);
        const Answer a = search(token, {{"page", c.page}, {"perPage", c.per_page}});
        ASSERT_EQ(code_of(a), "0");
        const Json& list = a.json["data"]["data"];
        ASSERT_EQ(list.size(), c.count);
        if (c.count > 0) {
            EXPECT_EQ(list[0]["relItemId"], goods[c.first_index].rel_item_id);
        }
    }
}

TEST_F(CatalogueTest, NavigationTreesFollowTheCategoryTree) {
    const Json tree = service.category_tree();
    const Answer a = get("api/api/navChild");
    ASSERT_EQ(code_of(a), "0");
    const Json& nav = a.json["data"];
    ASSERT_EQ(nav.size(), tree.size());
    std::size_t i = 0;
    // navChild must list the tree's top nodes in the tree's own key order, with each key turned
    // into a numeric id and each child list the same length.
    for (const auto& [id, node] : tree.items()) {
        EXPECT_EQ(nav[i]["id"], std::stoll(id));
        EXPECT_EQ(nav[i]["name"], node["name"]);
        EXPECT_EQ(nav[i]["child"].size(), node["child"].size());
        ++i;
    }
    const Answer roots = get("api/api/nav");
    ASSERT_EQ(code_of(roots), "0");
    EXPECT_EQ(roots.json["data"].size(), tree.size());
}

}  // namespace
}  // namespace standin_test

// The sample account's seeded download history: several pages, two odd rows,
// and the goods charged later after them.
#include "standin_fixture.h"

namespace standin_test {
namespace {

class HistoryTest : public StandinTest {
protected:
    // Seeds 300 history rows and pages of at most 70, so the record has to be read across several
    // requests.
    static standin::StandinOptions seeded() {
        auto o = quiet_options();
        o.sample_history = 300;
        o.history_page_size = 70;
        return o;
    }
    HistoryTest() : StandinTest(seeded()) {}
};

TEST_F(HistoryTest, SeededRowsComeOverSeveralPagesThenLaterGoods) {
    const std::string token = login();
    ASSERT_FALSE(token.empty());
    const auto goods = service.goods();
    // One row charged after seeding goes after the seeded rows. With the 300 goods rows and the
    // two odd rows, the total is 303.
    ASSERT_TRUE(service.add_history(kPhone, goods[400].rel_item_id));

    std::vector<Json> rows;
    long long cursor = 0;
    int pages = 0;
    for (;; ++pages) {
        // The id parameter is a cursor: 0 asks for the first page, and each later request passes
        // the last id of the page before it.
        const Answer a = get("api/user/downRecord", token, {{"id", std::to_string(cursor)}});
        ASSERT_EQ(a.json.value("code", ""), "0") << a.body;
        const Json& list = a.json["data"]["list"];
        // The loop breaks before ++pages, so pages counts only non-empty pages: 70+70+70+70+23 =
        // 303 gives 5.
        if (list.empty()) break;
        EXPECT_LE(list.size(), 70u);
        for (const Json& row : list) rows.push_back(row);
        cursor = a.json["data"]["id"].get<long long>();
        EXPECT_EQ(cursor, rows.back()["id"]);
    }
    EXPECT_EQ(pages, 5);
    ASSERT_EQ(rows.size(), 303u);
    int broken = 0, not_whole = 0;
    std::size_t next_goods = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Json& row = rows[i];
        // Ids run 1, 2, 3 … with no gaps across page boundaries.
        EXPECT_EQ(row["id"], static_cast<long long>(i + 1));
        // A string relItemId marks the row that is not whole. A detail equal to that fixed text
        // marks the broken row. Every other row is checked against the catalogue.
        if (row["relItemId"].is_string()) {
            ++not_whole;
        } else if (row["detail"] == "bm90IGEgZ29vZHMgcmVjb3Jk") {
            ++broken;
        } else {
            // Ordinary rows follow goods[0..299] in catalogue order, and the later charge of
            // goods[400] comes after them.
            const auto& g = next_goods < 300 ? goods[next_goods++] : goods[400];
            EXPECT_EQ(row["relItemId"], g.rel_item_id) << i;
            EXPECT_EQ(row["detail"], g.detail) << i;
        }
    }
    EXPECT_EQ(broken, 1);
    EXPECT_EQ(not_whole, 1);
    EXPECT_EQ(rows.back()["relItemId"], goods[400].rel_item_id) << "goods charged later come last";
    // Other accounts have no seeded rows.
    service.add_account("13911112222", "pw", 0, 0);
    // A new account with its own token gets an empty list from the first request.
    EXPECT_TRUE(get("api/user/downRecord", service.issue_token("13911112222"), {{"id", "0"}}).json["data"]["list"].empty());
}

}  // namespace
}  // namespace standin_test

// Charges, the download history and the other calls that record goods.
#include "standin_fixture.h"

namespace standin_test {
namespace {

class ChargesTest : public StandinTest {
protected:
    // A history page size of 2 makes five history entries span several pages.
    static standin::StandinOptions small_pages() {
        auto o = quiet_options();
        o.history_page_size = 2;
        return o;
    }
    // The options reach StandinTest in the constructor, before SetUp signs in.
    ChargesTest() : StandinTest(small_pages()) {}

    void SetUp() override {
        StandinTest::SetUp();
        token = login();
        ASSERT_FALSE(token.empty());
        goods = service.goods();
    }
    std::string token;
    std::vector<standin::SampleGoods> goods;
};

TEST_F(ChargesTest, UploadSaveChargesRecordsAndFillsTheHistory) {
    const auto a = goods[0].rel_item_id, b = goods[1].rel_item_id, c = goods[2].rel_item_id;
    // Ids as numbers and as texts, the way the catalogue reply gave them.
    std::string ids = "[";
    // The ids mix bare numbers and quoted ones; a score of 30 lowers 1000 points to 970, and the
    // history keeps the list's order.
    ids += std::to_string(a) + ", \"" + std::to_string(b) + "\", " + std::to_string(c) + "]";
    const Answer r = post("api/user/uploadSave", {{"rel_item_id", ids}, {"score", "30"}}, token);
    ASSERT_EQ(code_of(r), "0") << r.body;
    EXPECT_EQ(r.json["data"], 970);
    EXPECT_EQ(service.points(kPhone), 970);
    EXPECT_EQ(service.history(kPhone), (std::vector<long long>{a, b, c}));

    // The report keeps rel_item_id and score exactly as they were sent, along with whether the
    // call was accepted.
    const auto reports = service.charge_reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].phone, kPhone);
    EXPECT_EQ(reports[0].rel_item_id, ids);
    EXPECT_EQ(reports[0].score, "30");
    EXPECT_TRUE(reports[0].accepted);

    struct Refused {
        const char* ids;
        const char* score;
    };
    service.set_points(kPhone, 5);
    // All five calls are refused and leave points and history as they were, yet each one adds a
    // report: 1 + 5 = 6, and the last is marked not accepted.
    const Refused refused[] = {{"[1]", "10"}, {"not json", "10"}, {"[1]", "ten"}, {"[1]", "-10"}, {"{}", "0"}};
    for (const Refused& f : refused)
        EXPECT_EQ(code_of(post("api/user/uploadSave", {{"rel_item_id", f.ids}, {"score", f.score}}, token)), "1")
            << f.ids << " " << f.score;
    EXPECT_EQ(service.points(kPhone), 5);
    EXPECT_EQ(service.history(kPhone).size(), 3u);
    ASSERT_EQ(service.charge_reports().size(), 6u);
    EXPECT_FALSE(service.charge_reports().back().accepted);
}

TEST_F(ChargesTest, DownRecordPagesThroughTheHistoryWithItsCursor) {
    // Only catalogue goods enter a history; every third goods is added (0, 3, 6, 9, 12), so the
    // nth row read back must match goods[n * 3].
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(service.add_history(kPhone, goods[static_cast<std::size_t>(i) * 3].rel_item_id));
    EXPECT_FALSE(service.add_history(kPhone, 1)) << "not a goods of the catalogue";

    std::vector<long long> seen;
    long long cursor = 0;
    int pages = 0;
    // Each page's id becomes the next cursor. Five entries at two per page give pages of 2, 2 and
    // 1, then an empty page ends the loop with pages at 3.
    for (;; ++pages) {
        const Answer a = get("api/user/downRecord", token, {{"id", std::to_string(cursor)}});
        ASSERT_EQ(code_of(a), "0") << a.body;
        const Json& list = a.json["data"]["list"];
        if (list.empty()) {
            EXPECT_EQ(a.json["data"]["id"], cursor) << "an empty page leaves the cursor";
            break;
        }
        EXPECT_LE(list.size(), 2u);
        for (const Json& row : list) {
            const auto& g = goods[seen.size() * 3];
            EXPECT_EQ(row["relItemId"], g.rel_item_id);
            EXPECT_EQ(row["navFirstId"], g.first_id);
            EXPECT_EQ(row["navSecondId"], g.second_id);
            EXPECT_EQ(row["navThirdId"], g.third_id);
            EXPECT_EQ(row["detail"], g.detail);
            EXPECT_EQ(row["title"], g.title);
            seen.push_back(row["relItemId"]);
        }
        cursor = a.json["data"]["id"].get<long long>();
    }
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_EQ(code_of(get("api/user/downRecord", token, {{"id", "x"}})), "1");
    // Another account has a history of its own.
    service.add_account("13911112222", "pw", 0, 0);
    EXPECT_TRUE(get("api/user/downRecord", service.issue_token("13911112222"), {{"id", "0"}}).json["data"]["list"].empty());
}

TEST_F(ChargesTest, ScoreAndScore1LowerTheirBalance) {
    struct Case {
        const char* path;
        const char* amount;
        const char* code;
        long long points, diamonds;
    };
    // score lowers points and score1 lowers diamonds: 1000 - 40 = 960 and 50 - 3 = 47. Then 48 is
    // more than the 47 left and is refused, "x" is refused, and 0 passes with no change.
    const Case cases[] = {
        {"api/user/score", "40", "0", 960, 50},   {"api/user/score1", "3", "0", 960, 47},
        {"api/user/score1", "48", "1", 960, 47},  {"api/user/score", "x", "1", 960, 47},
        {"api/user/score", "0", "0", 960, 47},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + "?score=" + c.amount);
        const Answer a = get(c.path, token, {{"score", c.amount}});
        EXPECT_EQ(code_of(a), c.code);
        EXPECT_EQ(service.points(kPhone), c.points);
        EXPECT_EQ(service.diamonds(kPhone), c.diamonds);
    }
}

TEST_F(ChargesTest, PddParseAnswersEachIdWithItsDetailOrNull) {
    const auto id = goods[5].rel_item_id;
    httplib::Client c = client();
    // The body is raw JSON sent with the form content type, posted directly rather than through
    // the fixture's post.
    auto parse = [&](const std::string& body) {
        return answer(c.Post("/api/api/pddJx", headers(token), body, "application/x-www-form-urlencoded"));
    };
    const Answer a = parse("{\"goods_id\": [" + std::to_string(id) + "]}");
    ASSERT_EQ(code_of(a), "0");
    EXPECT_EQ(a.json["data"][std::to_string(id)], goods[5].detail);

    // An id not in the catalogue still gets code "0", with null under its own key; a form body
    // that is not JSON is refused.
    const Answer missing = parse("{\"goods_id\": [123]}");
    ASSERT_EQ(code_of(missing), "0");
    EXPECT_TRUE(missing.json["data"]["123"].is_null());
    EXPECT_EQ(code_of(parse("goods_id=1")), "1");
    EXPECT_EQ(service.points(kPhone), 1000) << "the parse itself charges nothing";
}

TEST_F(ChargesTest, SubmissionsWithoutChargeAreRecorded) {
    // The id is recorded as the text that was sent, and a call with no id is refused; neither
    // changes the points.
    EXPECT_EQ(code_of(post("api/user/uploadSaveNoScore", {{"rel_item_id", "602100000000"}}, token)), "0");
    EXPECT_EQ(code_of(post("api/user/uploadSaveNoScore", {}, token)), "1");
    EXPECT_EQ(service.unscored_ids(kPhone), std::vector<std::string>{"602100000000"});
    EXPECT_EQ(service.points(kPhone), 1000);

    httplib::Client c = client();
    // The title comes percent-encoded in the query; last_request shows the pairs in order with the
    // title decoded, and an empty body.
    const Answer up = answer(c.Post("/api/zSuite/saveUploadRecord?goods_id=1&title=%E8%A1%AC%E8%A1%AB", headers(token),
                                    "", "application/x-www-form-urlencoded"));
    EXPECT_EQ(code_of(up), "0");
    const auto got = service.last_request("api/zSuite/saveUploadRecord");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->query, (Fields{{"goods_id", "1"}, {"title", "衬衫"}}));
    EXPECT_TRUE(got->body.empty());
}

}  // namespace
}  // namespace standin_test

// The column rules of the summary workbook, without files.
#include "fileproc/export_workbook.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace ew = export_workbook;

namespace {

// The program shows times in the machine's local time; tests fix it to the
// zone the sellers work in.
class LocalTime : public ::testing::Environment {
public:
    // Setting TZ and then calling tzset makes the C library re-read the zone before any test runs,
    // so the epoch 1699425038 prints as 14:30:38 in UTC+8.
    void SetUp() override {
        setenv("TZ", "Asia/Shanghai", 1);
        tzset();
    }
};
// gtest owns the environment; the pointer is kept only so that registration happens during static
// initialization, before the tests start.
const auto* const kZone = ::testing::AddGlobalTestEnvironment(new LocalTime);

TEST(ExportRules, SalesTips) {
    struct Case {
        const char* tip;
        // nullopt stands for the integer 0, which these checks tell apart from a float 0.0.
        std::optional<double> value;   // nullopt: the whole number 0
    };
    const Case cases[] = {
        {"已拼1.2万+件", 12000.0},
        {"已抢35件", 35.0},
        {"已拼0.57万件", 5699.999999999999},
        {"总售3万 已拼12件 已抢5件", 12.0},   // the first phrase counts
        {"已拼10万+件", 100000.0},
        {"已拼１２件", 12.0},                  // full-width digits are digits
        {"已售35件", std::nullopt},
        {"已拼件", std::nullopt},
        {"已拼1.件", std::nullopt},
        {"已拼35", std::nullopt},
        {"", std::nullopt},
    };
    // A tip that matches a phrase gives a float; "已拼0.57万件" gives 0.57 times 10000, which is
    // 5699.999999999999 because 0.57 has no exact binary form. A tip with no matching phrase gives
    // the integer 0.
    for (const auto& c : cases) {
        const ordered_json tip = c.tip;
        const auto got = ew::sales_value(&tip);
        ASSERT_TRUE(got) << c.tip;
        if (c.value) {
            ASSERT_TRUE(got->is_number_float()) << c.tip << " -> " << got->dump();
            EXPECT_EQ(got->get<double>(), *c.value) << c.tip;
        } else {
            EXPECT_EQ(*got, ordered_json(0)) << c.tip;
            EXPECT_TRUE(got->is_number_integer()) << c.tip;
        }
    }
    // A missing or null tip gives 0. A numeric tip gives no value at all, and that is what fails a
    // record such as {"side_sales_tip": 12} below.
    EXPECT_EQ(*ew::sales_value(nullptr), ordered_json(0));
    const ordered_json null_tip;
    EXPECT_EQ(*ew::sales_value(&null_tip), ordered_json(0));
    const ordered_json number_tip = 5;
    EXPECT_FALSE(ew::sales_value(&number_tip));

    // The trailing "+" adds nothing to the count: " 1.2万+ " is trimmed and the 万 multiplies by
    // 10000, giving 12000.
    EXPECT_EQ(ew::extract_rob_count("已拼1.2万+件"), "1.2万+");
    EXPECT_EQ(ew::convert_to_number(" 1.2万+ "), 12000.0);
    EXPECT_EQ(ew::convert_to_number("abc"), std::nullopt);
}

TEST(ExportRules, Prices) {
    struct Case {
        ordered_json value;
        double yuan;
    };
    // Integers and plain digit strings are fen and are divided by 100, so 2550 gives 25.5. A
    // string with a point or a space gives 0.0. Fractional amounts come out to two places as
    // listed, so 2.5 gives 0.03.
    const Case cases[] = {
        {"1999", 19.99}, {"19.99", 0.0}, {"", 0.0}, {" 12", 0.0}, {1999, 19.99},
        {2550, 25.5},    {0.5, 0.01},    {1.5, 0.01}, {2.5, 0.03}, {-250, -2.5},
    };
    for (const auto& c : cases) {
        const auto got = ew::price_value(&c.value);
        ASSERT_TRUE(got) << c.value.dump();
        EXPECT_TRUE(got->is_number_float());
        EXPECT_EQ(got->get<double>(), c.yuan) << c.value.dump();
    }
    // A missing price gives 0.0 yuan, but a null price gives no value, unlike sales_value, where
    // null gives 0.
    EXPECT_EQ(ew::price_value(nullptr)->get<double>(), 0.0);
    const ordered_json null_price;
    EXPECT_FALSE(ew::price_value(&null_price));
}

TEST(ExportRules, Times) {
    EXPECT_EQ(ew::local_time_text(1699425038), "2023-11-08 14:30:38");
    struct Case {
        ordered_json value;
        const char* rule_a;
        const char* rule_b;
    };
    // rule_a also takes padded or signed strings and floats, keeping the whole second. rule_b
    // takes only integers and plain digit strings. Both give "" for zero, negatives, text, null,
    // booleans, and times past year 9999.
    const Case cases[] = {
        {1699425038, "2023-11-08 14:30:38", "2023-11-08 14:30:38"},
        {"1699425038", "2023-11-08 14:30:38", "2023-11-08 14:30:38"},
        {" +1699425038 ", "2023-11-08 14:30:38", ""},
        {1699425038.9, "2023-11-08 14:30:38", ""},
        {0, "", ""},
        {-5, "", ""},
        {"0", "", ""},
        {"", "", ""},
        {"abc", "", ""},
        {nullptr, "", ""},
        {true, "", ""},
        {253402300800LL, "", ""},   // year 10000 cannot be shown
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ew::time_rule_a(&c.value), c.rule_a) << c.value.dump();
        EXPECT_EQ(ew::time_rule_b(&c.value), c.rule_b) << c.value.dump();
    }
    EXPECT_EQ(ew::time_rule_a(nullptr), "");
    EXPECT_EQ(ew::time_rule_b(nullptr), "");
}

// The rules reached through a whole record: delivery, category, brand, and
// the members that fail the file.
TEST(ExportRules, RecordMembers) {
    // Category 20 has an empty name, so a record under 20/21 shows only "杯子".
    const ordered_json tree = ordered_json::parse(R"({"15": {"name": "女装", "child": {"16": {"name": "连衣裙"}}},
                                                      "20": {"name": "", "child": {"21": {"name": "杯子"}}}})");
    const std::string link = ew::link_prefix("m.example.com");
    EXPECT_EQ(link, "https://m.example.com/goods.html?goods_id=");
    EXPECT_EQ(ew::link_prefix("h/"), "https://h/goods.html?goods_id=");

    // build_row returns either the row of cells or an error text, which got.error() prints.
    auto row = [&](const char* json) { return ew::build_row(ordered_json::parse(json), tree, link); };
    struct Case {
        const char* record;
        std::size_t column;   // 0-based
        ordered_json cell;
    };
    // In column 3, id 13 wins over 12 wherever it sits in the list. Unknown ids alone give blank,
    // and an empty or missing list gives "预售". A float category id such as 15.0 matches nothing.
    // The brand is the first value under the 品牌 key, and entries without that key are skipped.
    const Case cases[] = {
        {R"({"goods": {}, "service_promise": [{"id": 12}, {"id": 7}, {"id": 13}]})", 3, "48小时发货"},
        {R"({"goods": {}, "service_promise": [{"id": 98}, {"id": 12}]})", 3, "24小时发货"},
        {R"({"goods": {}, "service_promise": [{"id": 7}]})", 3, ""},
        {R"({"goods": {}, "service_promise": []})", 3, "预售"},
        {R"({"goods": {}})", 3, "预售"},
        {R"({"goods": {"cat_id_1": 15, "cat_id_2": 16, "cat_id_3": 99}})", 9, "女装/连衣裙"},
        {R"({"goods": {"cat_id_1": "15", "cat_id_2": 17}})", 9, "女装"},
        {R"({"goods": {"cat_id_1": 20, "cat_id_2": 21}})", 9, "杯子"},
        {R"({"goods": {"cat_id_1": 15.0}})", 9, ""},
        {R"({"goods": {"goods_property": [{"key": "材质"}, {"key": "品牌", "values": ["A", "B"]}, 5]}})", 10, "A"},
        {R"({"goods": {"goods_property": [{"key": "品牌", "values": []}]}})", 10, ""},
        {R"({"goods": {"goods_id": 7}, "mall_entrance": {"mall_data": {}}})", 11, ""},
        {R"({"goods": {"goods_id": 7}})", 13, "https://m.example.com/goods.html?goods_id=7"},
        {R"({"store": {"initDataObj": {"oakData": {"review": {"reviewNum": "12"}}}}})", 8, "12"},
        {R"({"商品标题": "t", "sku": [{"price": "9.9"}], "商品大图": ["p"], "parameter": [{"key": "品牌", "values": [3]}]})", 10, 3},
    };
    for (const auto& c : cases) {
        const auto got = row(c.record);
        ASSERT_TRUE(got) << c.record << ": " << got.error();
        EXPECT_EQ((*got)[c.column], c.cell) << c.record;
    }

    // Each record here must fail: a null store or goods, a non-object promise or property entry, a
    // property object instead of a list, a numeric tip, a third-shape record lacking a sku price
    // or a picture, or an array instead of an object.
    const char* failing[] = {
        R"({"store": null})",
        R"({"store": {"initDataObj": {"goods": null}}})",
        R"({"store": {"initDataObj": {"oakData": {"servicePromise": [12]}}}})",
        R"({"goods": {"goods_property": {"key": "品牌"}}})",
        R"({"goods": {"goods_property": ["品牌"]}})",
        R"({"goods": {"side_sales_tip": 12}})",
        R"({"商品标题": "t", "商品大图": ["p"]})",
        R"({"商品标题": "t", "sku": [], "商品大图": ["p"]})",
        R"({"商品标题": "t", "sku": [{"prise": 1}], "商品大图": ["p"]})",
        R"({"商品标题": "t", "sku": [{"price": 1}], "商品大图": []})",
        R"({"商品标题": "t", "sku": [{"price": 1}]})",
        R"([{"goods": {}}])",
    };
    for (const char* record : failing) EXPECT_FALSE(row(record)) << record;
}

}  // namespace

// What the catalogue decides without a window: the query, its signature,
// card texts, columns and the category choices.
#include <gtest/gtest.h>

#include "catalog/catalog_query.h"
#include "catalog/category_tree.h"
#include "common/codec.h"
#include "common/json_text.h"
#include "records/request_sign.h"
#include "temp_dir.h"

namespace {

// The signing key appended to every signature text in these tests.
const std::string kKey = "k3y-for-tests-000000";

// Values are taken in key order (page, pdd_first_id, perPage, price_end, title), URL-encoded and
// joined with no separator, so the text begins "2"+"15"+"30"+"99.5"; a space becomes "+", "/"
// becomes %2F and UTF-8 bytes are percent-encoded. The key is appended last, and the sign is its
// MD5 hex; with no fields, it is the MD5 of the key alone.
TEST(RequestSignTest, WorkedExampleAndEmptySet) {
    http::Fields p{{"page", "2"}, {"perPage", "30"}, {"pdd_first_id", "15"}, {"price_end", "99.5"}, {"title", "T恤 男/XL"}};
    EXPECT_EQ(request_sign_text(p, kKey), "2153099.5T%E6%81%A4+%E7%94%B7%2FXL" + kKey);
    EXPECT_EQ(request_sign(p, kKey), codec::md5_hex("2153099.5T%E6%81%A4+%E7%94%B7%2FXL" + kKey));
    EXPECT_EQ(request_sign({}, kKey), codec::md5_hex(kKey));

    // get_sign drops the caller's own sign first.
    http::Fields with_sign = p;
    with_sign.emplace_back("sign", "old");
    EXPECT_EQ(get_sign(with_sign, kKey), request_sign(p, kKey));
    // get_sign removes the sign entry from the fields it is given, so the caller's vector shrinks
    // back to p's size.
    EXPECT_EQ(with_sign.size(), p.size());
}

// An empty form yields only page 1, perPage 30 and the sign. Filled fields follow a fixed order,
// values such as "abc" and a title of spaces are sent unchanged, and the sign always comes last.
TEST(SearchParamsTest, OrderConditionsAndBlanks) {
    SearchForm empty;
    auto q = search_params(empty, kKey);
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0], (std::pair<std::string, std::string>{"page", "1"}));
    EXPECT_EQ(q[1], (std::pair<std::string, std::string>{"perPage", "30"}));
    EXPECT_EQ(q[2].first, "sign");

    SearchForm f;
    f.current_page = 3;
    f.per_page = "abc";
    f.rel_item_id = "9";
    f.title = "  ";
    f.first_option = 1;
    f.second_option = 11;
    f.created_start = "2026-01-01";
    f.created_end = "2026-02-01";
    f.sales = "5";
    f.price_start = "1";
    f.price_end = "2";
    q = search_params(f, kKey);
    std::vector<std::string> names;
    for (const auto& [k, v] : q) names.push_back(k);
    EXPECT_EQ(names, (std::vector<std::string>{"page", "perPage", "rel_item_id", "title", "pdd_first_id", "pdd_second_id",
                                               "created_start", "created_end", "sales", "price_start", "price_end", "sign"}));
    EXPECT_EQ(q[1].second, "abc");
    EXPECT_EQ(q[3].second, "  ");
    http::Fields unsigned_part(q.begin(), q.end() - 1);
    // The two-space title encodes as "++" in the signature text, so a blank title still changes
    // the sign.
    EXPECT_NE(request_sign_text(unsigned_part, kKey).find("++"), std::string::npos);
    EXPECT_EQ(q.back().second, request_sign(unsigned_part, kKey));
}

TEST(CardTextTest, SalesPriceTitleAndDate) {
    struct { nlohmann::ordered_json sales; const char* text; } sales[] = {
        {9999, "已售 9999"}, {12500, "已售 1.2万"}, {15500, "已售 1.6万"}, {99999, "已售 10.0万"},
        {12.7, "已售 12"}, {"12.5", "已售 0"}, {nullptr, "已售 0"}, {" 30 ", "已售 30"},
    };
    // Sales below 10000 are shown whole; from 10000 they are shown in 万 with one decimal (12500
    // gives 1.2, 99999 gives 10.0). A float is cut to its integer part, and text is trimmed and
    // read as an integer, so "12.5", null and a missing field all show 0.
    for (const auto& c : sales)
        EXPECT_EQ(format_sales({{"sales", c.sales}}), c.text) << c.sales.dump();
    EXPECT_EQ(format_sales(nlohmann::ordered_json::object()), "已售 0");

    nlohmann::ordered_json goods = {{"relItemId", 42}, {"title", "a b c 连衣裙 夏季 新款 女装 长款 碎花 雪纺 裙子 显瘦"},
                                    {"price", 1990}, {"addTime", 0}, {"sales", 3}};
    // Spaces are removed and the title is cut to 20 characters, so "abc" plus 17 three-byte CJK
    // characters gives 54 bytes. The price is in cents and keeps at least one decimal: 1990 gives
    // 19.9, 300 gives 3.0 and "5" gives 0.05.
    auto t = card_texts(goods);
    ASSERT_TRUE(t.ok()) << t.error();
    EXPECT_EQ(t->price, "19.9");
    EXPECT_EQ(t->id, "ID:42");
    EXPECT_EQ(t->title, "abc连衣裙夏季新款女装长款碎花雪纺裙子");
    EXPECT_EQ(t->title.size(), 3u + 17u * 3u);
    EXPECT_EQ(t->date.size(), 10u);
    goods["price"] = 300;
    EXPECT_EQ(card_texts(goods)->price, "3.0");
    goods["price"] = "5";
    EXPECT_EQ(card_texts(goods)->price, "0.05");

    // Each of these four fields is required; a price text that is not a whole number, such as
    // "12.5", also fails.
    for (const char* missing : {"relItemId", "title", "price", "addTime"}) {
        auto broken = goods;
        broken.erase(missing);
        EXPECT_FALSE(card_texts(broken).ok()) << missing;
    }
    goods["price"] = "12.5";
    EXPECT_FALSE(card_texts(goods).ok());
}

// A reply's lone surrogate escape is kept as invalid UTF-8 by the record
// reader: the card shows U+FFFD for it, and a field it makes unreadable fails
// the card with a message instead of throwing.
TEST(CardTextTest, LoneSurrogatesInShownFields) {
    const auto goods = json_text::parse_record(
        R"({"relItemId":"\ud800x","title":"\udc00\u88d9 \ud83d","price":100,"addTime":0,"sales":"\udc00"})");
    ASSERT_TRUE(goods);
    auto t = card_texts(*goods);
    ASSERT_TRUE(t.ok()) << t.error();
    // The space is dropped and each lone surrogate is shown as U+FFFD; a sales field that cannot
    // be read shows 0 instead of failing.
    EXPECT_EQ(t->title, "\ufffd\u88d9\ufffd");
    EXPECT_EQ(t->id, "ID:\ufffdx");
    EXPECT_EQ(t->sales, "已售 0");
    for (const char* field : {"price", "addTime"}) {
        auto broken = *goods;
        broken[field] = (*json_text::parse_record(R"(["\udc00"])"))[0];
        Result<CardTexts> failed = Result<CardTexts>::fail("");
        EXPECT_NO_THROW(failed = card_texts(broken)) << field;
        ASSERT_FALSE(failed.ok()) << field;
        // The failure message quotes the unreadable value as it is shown, as U+FFFD in quotes.
        EXPECT_NE(failed.error().find("\"\ufffd\""), std::string::npos) << failed.error();
    }
}

TEST(CardTextTest, EscapedTitles) {
    EXPECT_EQ(unicode_escape_to_chinese("\\u8fde\\u8863"), "连衣");
    EXPECT_EQ(unicode_escape_to_chinese("\\u8fd"), "转换失败：输入不是有效的Unicode转义序列");
    EXPECT_EQ(unicode_escape_to_chinese("裙\\u8fde"), "转换失败：输入不是有效的Unicode转义序列");
    // truncate_text also cuts to 20 characters, the same limit as card titles.
    EXPECT_EQ(truncate_text(unicode_escape_to_chinese("x\\u8fd")), "转换失败：输入不是有效的Unicode转");
}

TEST(ColumnsTest, PitchOf140) {
    // Columns are the width divided by 140, and at least 1: 839 still gives 5, 840 gives 6, and 0
    // gives 1.
    for (auto [w, c] : {std::pair{700, 5}, {839, 5}, {840, 6}, {139, 1}, {0, 1}}) EXPECT_EQ(column_count(w), c) << w;
}

TEST(CategoryTreeTest, TwoLevelsFromTheFile) {
    TempDir dir;
    const auto file = dir / "pdd_category.json";
    // The file maps numeric ids to a name and an optional child map of the same form.
    write_file(file, R"({"1": {"name": "A", "child": {"11": {"name": "A1"}}}, "2": {"name": "B"}})");
    auto first = first_level_choices(file);
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_EQ(first->size(), 3u);
    // The first level gains a leading "全部" entry with id 0 unless the file supplies its own "0"
    // entry, which is then used instead.
    EXPECT_EQ((*first)[0].name, "全部");
    EXPECT_EQ((*first)[1].name, "A");
    EXPECT_EQ((*first)[2].id, 2);
    auto a = second_level_choices(file, 1);
    ASSERT_TRUE(a.ok());
    ASSERT_EQ(a->size(), 2u);
    EXPECT_EQ((*a)[1].id, 11);
    EXPECT_EQ((*a)[1].name, "A1");
    // The second level is the "全部" entry plus the children, so a category without children, or an
    // unknown id such as 7, gives only that entry.
    EXPECT_EQ(second_level_choices(file, 2)->size(), 1u);
    EXPECT_EQ(second_level_choices(file, 7)->size(), 1u);

    write_file(file, R"({"0": {"name": "所有"}, "1": {"name": "A"}})");
    first = first_level_choices(file);
    ASSERT_EQ(first->size(), 2u);
    EXPECT_EQ((*first)[0].name, "所有");

    // A non-object file, unreadable JSON, a non-numeric key, an entry without "name" and a missing
    // file each fail.
    for (const char* bad : {"[1]", "not json", R"({"x": {"name": "A"}})", R"({"1": {"title": "A"}})"}) {
        write_file(file, bad);
        EXPECT_FALSE(first_level_choices(file).ok()) << bad;
    }
    EXPECT_FALSE(first_level_choices(dir / "missing.json").ok());
}

TEST(CategoryTreeTest, WrapLayout) {
    // The count never exceeds the number of buttons (3), a width of 60 below the 90 button width
    // still gives one button per line, and a width of 20 gives none.
    EXPECT_EQ(buttons_per_line(600, 90, 12), 5);
    EXPECT_EQ(buttons_per_line(600, 90, 3), 3);
    EXPECT_EQ(buttons_per_line(60, 90, 3), 1);
    EXPECT_EQ(buttons_per_line(20, 90, 3), 0);
}

}  // namespace

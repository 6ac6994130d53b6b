// Goods ids in pasted lines and the import with its two cost checks.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "link_fixture.h"
#include "linkparse/link_rules.h"

namespace {

using link_test::LinkWorkspace;

// Each row pairs a link kind and a pasted line with the id that extract_goods_id must return, or
// nullopt where it must find none. For Duolink lines, the goods-id key may be spelled with
// underscores, dashes, slashes, spaces, any case, and full-width blanks around "=". The digits
// come back exactly as written, so full-width digits stay full-width. Only the first of two ids
// counts, and a plain "id" key or an empty value finds nothing. Taolink lines take an "id" query
// key in any case, with blanks allowed around "=". Neither goods_id nor uid counts as that key.
TEST(ExtractGoodsId, EveryLinkForm) {
    const struct {
        const LinkKind* kind;
        const char* line;
        std::optional<std::string> id;
    } cases[] = {
        {&kDuolink, "https://mobile.yangkeduo.com/goods.html?goods_id=123&x=1", "123"},
        {&kDuolink, "goodsId=123", "123"},
        {&kDuolink, "GOODS-ID = 123", "123"},
        {&kDuolink, "goods id=123", "123"},
        {&kDuolink, "goods/_-id\u3000=\u3000１２３", "１２３"},   // Unicode blanks and digits
        {&kDuolink, "goods_id=1 goods_id=2", "1"},
        {&kDuolink, "?id=5", std::nullopt},
        {&kDuolink, "goods_id=", std::nullopt},
        {&kTaolink, "https://item.taobao.com/item.htm?id=123", "123"},
        {&kTaolink, "https://detail.tmall.com/item.htm?spm=a&ID = 123", "123"},
        {&kTaolink, "goods_id=5", std::nullopt},
        {&kTaolink, "https://x.com/?uid=5", std::nullopt},
    };
    for (const auto& c : cases) {
        // The pasted line is named in any failure message, so a failing row can be told apart from
        // the rest.
        SCOPED_TRACE(c.line);
        EXPECT_EQ(extract_goods_id(*c.kind, c.line), c.id);
    }
}

// Each test builds its own workspace with the balances it needs. import() then runs confirm_import
// for kDuolink against that workspace's store. The service's balance query is replaced by a lambda
// that answers every call with code "0" and the chosen figure as its data. The local balance and
// the service figure can therefore be set apart, which lets each of the two cost checks be tested
// on its own.
class ImportTest : public ::testing::Test {
protected:
    ImportTest() { EXPECT_GT(service.start(0), 0); }
    ImportOutcome import(const std::string& text, std::int64_t service_figure) {
        // The figure is captured by value, and confirm_import calls the lambda while the import is
        // still running.
        return confirm_import(kDuolink, text, ws->db(), [service_figure] {
            return BalanceReply{ServerResult{{"code", "0"}, {"data", std::to_string(service_figure)}}, ""};
        });
    }
    standin::StandinService service{link_test::quiet()};
    std::unique_ptr<LinkWorkspace> ws;
};

TEST_F(ImportTest, BalanceOneLinkShortIsRefusedAndExactlyEnoughPasses) {
    // Two pending and three new ids: (2 + 3) x 20 = 100 points.
    const std::string text = "\n goods_id=11 \nnothing here\ngoods_id=12\ngoods_id=13\ngoods_id=12\n";
    // The workspace has 99 local points. The text holds three distinct new ids (11, 12, 13); the
    // repeated 12 and the line without an id add nothing. With the two pending rows, the cost is
    // (2 + 3) x 20 = 100 against 99, so the local check refuses and the service figure of 1000
    // never matters.
    ws = std::make_unique<LinkWorkspace>(service, 99, 0);
    ws->pend(kDuolink, {1, 2});
    auto out = import(text, 1000);
    ASSERT_TRUE(out.box);
    EXPECT_EQ(out.box->title, "积分不足");
    EXPECT_EQ(out.box->text, "导入失败！\n当前待解析数：2（需40积分）\n本次新增：3（需60积分）\n累计需：100积分 | 剩余：99积分");
    EXPECT_TRUE(out.added.empty());

    ws.reset();   // one working folder at a time
    ws = std::make_unique<LinkWorkspace>(service, 100, 0);
    ws->pend(kDuolink, {1, 2});
    // The local balance of 100 now covers the 100 needed, but the service figure of 99 fails the
    // second check. The error box names both numbers, and the store still holds only the two
    // pending rows.
    out = import(text, 99);
    ASSERT_TRUE(out.box);
    EXPECT_EQ(out.box->title, "错误提示");
    EXPECT_EQ(out.box->text, "线路积分不足（需要100，当前99）");
    EXPECT_EQ(ws->statuses(kDuolink).size(), 2u);

    out = import(text, 100);
    ASSERT_TRUE(out.box);
    EXPECT_EQ(out.box->title, "导入成功");
    EXPECT_EQ(out.box->text, "已导入3条数据！\n当前待解析总数：5 | 需积分：100 | 剩余积分：100");
    ASSERT_EQ(out.added.size(), 3u);
    EXPECT_EQ(out.added[0].second,
              "http://127.0.0.1:" + std::to_string(service.port()) + "/goods.html?goods_id=11");
    EXPECT_EQ(ws->statuses(kDuolink).size(), 5u);

    // The same ids again: counted in the check once more ((5 + 3) x 20 = 160),
    // and nothing is left to insert.
    EXPECT_EQ(import(text, 1000).box->title, "积分不足");
    // Raising user 1's local score to 160 clears the local check for the 160 now needed. With 1000
    // at the service, the import reaches the duplicate filter, which finds every id already
    // stored.
    ASSERT_TRUE(ws->db().update_user_score(std::int64_t{1}, std::int64_t{160}));
    out = import(text, 1000);
    ASSERT_TRUE(out.box);
    EXPECT_EQ(out.box->text, "无符合条件的商品（已过滤重复或敏感词）");
}

// Id 21 is already in the record, so only 22 is priced, at 20, which exactly matches the 20
// available at both checks. Both ids are still added as pending.
TEST_F(ImportTest, IdsTheRecordHoldsCostNothingButArePending) {
    ws = std::make_unique<LinkWorkspace>(service, 20, 0);
    // This record row for 21 is what makes 21 free in the import below.
    ASSERT_TRUE(ws->db().insert_record({{std::int64_t{21}, "t", "1", "u", "成功", "1"}}));
    const auto out = import("goods_id=21\ngoods_id=22", 20);
    ASSERT_TRUE(out.box);
    EXPECT_EQ(out.box->title, "导入成功");
    EXPECT_EQ(out.added.size(), 2u);
    // Text without any id stops before either balance check, with its own message.
    EXPECT_EQ(import("nothing\n\n", 20).box->text, "未识别到有效商品ID");
    EXPECT_FALSE(import("goods_id=99999999999999999999", 1000).box);   // beyond the store's range
}

// A link that failed can be imported again and is pending once more (its
// one row, not a second); pending and parsed links stay duplicates.
TEST_F(ImportTest, AFailedLinkIsNoDuplicate) {
    // Id 41 is set to status 2 and id 42 to status 1, while 43 keeps 0. The import then offers 41
    // to 44. Only 41, which had failed, and the new 44 are added. 42 and 43 are turned away as
    // duplicates.
    ws = std::make_unique<LinkWorkspace>(service, 1000, 0);
    ws->pend(kDuolink, {41, 42, 43});
    ASSERT_TRUE(ws->db().update_pdd_jx_status(std::int64_t{41}, std::int64_t{2}));
    ASSERT_TRUE(ws->db().update_pdd_jx_status(std::int64_t{42}, std::int64_t{1}));
    auto out = import("goods_id=41\ngoods_id=42\ngoods_id=43\ngoods_id=44", 1000);
    ASSERT_TRUE(out.box);
    EXPECT_EQ(out.box->title, "导入成功");
    EXPECT_EQ(out.box->text, "已导入2条数据！\n当前待解析总数：5 | 需积分：100 | 剩余积分：1000");
    ASSERT_EQ(out.added.size(), 2u);
    EXPECT_EQ(out.added[0].first, 41);
    EXPECT_EQ(out.added[1].first, 44);
    // Id 41 is back at 0 in its existing row, and 42 keeps its 1.
    const std::map<std::int64_t, std::int64_t> expected{{41, 0}, {42, 1}, {43, 0}, {44, 0}};
    EXPECT_EQ(ws->statuses(kDuolink), expected);
    // Four rows for four ids: reviving 41 reused its row rather than adding a second one.
    EXPECT_EQ(ws->db().get_table_content("pdd_jx")->size(), 4u);
    // 41 is pending again and 42 is parsed, so both are duplicates now.
    EXPECT_EQ(import("goods_id=41\ngoods_id=42", 1000).box->text, "无符合条件的商品（已过滤重复或敏感词）");
}

// A service figure that could not be read is said so, with the reason, and
// never read as 0; an import that needs nothing goes on without it.
TEST_F(ImportTest, AnUnreadServiceBalanceIsSaidSo) {
    // Both balances are 1000, so only the service read can stop these imports. The first four
    // cases each fail that read in a different way: no reply with a transport message, an error
    // code with a message, or data that is not a number. Each must give an error box that names
    // the line's unit (积分 or 钻石) and the reason. The last case imports 51, which the record
    // already holds. It needs nothing, so it succeeds even though its reader fails.
    ws = std::make_unique<LinkWorkspace>(service, 1000, 1000);
    ASSERT_TRUE(ws->db().insert_record({{std::int64_t{51}, "t", "1", "u", "成功", "1"}}));
    const struct {
        const LinkKind* kind;
        BalanceReply reply;
        const char* line;
        const char* text;
    } cases[] = {
        {&kDuolink, {std::nullopt, "Couldn't connect to server"}, "goods_id=52", "无法查询线路积分，未导入：Couldn't connect to server"},
        {&kTaolink, {std::nullopt, "Timeout was reached"}, "?id=52", "无法查询线路钻石，未导入：Timeout was reached"},
        {&kDuolink, {ServerResult{{"code", "401"}, {"message", "登录已过期"}}, ""}, "goods_id=52", "无法查询线路积分，未导入：登录已过期"},
        {&kDuolink, {ServerResult{{"code", "0"}, {"data", "很多"}}, ""}, "goods_id=52",
         "无法查询线路积分，未导入：balance is not a whole number: 很多"},
        {&kDuolink, {std::nullopt, "Couldn't connect to server"}, "goods_id=51", nullptr},   // needs nothing
    };
    // Output is captured so that the printed line for the failed read can be checked after the
    // loop.
    testing::internal::CaptureStdout();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The reader hands back this case's reply on every call, whatever that reply says.
        const auto out = confirm_import(*c.kind, c.line, ws->db(), [&] { return c.reply; });
        ASSERT_TRUE(out.box);
        if (!c.text) {
            EXPECT_EQ(out.box->title, "导入成功");
            continue;
        }
        EXPECT_EQ(out.box->kind, MessageBox::Error);
        EXPECT_EQ(out.box->title, "错误提示");
        EXPECT_EQ(out.box->text, c.text);
        EXPECT_TRUE(out.added.empty());
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("查询线路积分失败: Couldn't connect to server"), std::string::npos) << printed;
    // Only the free id 51 reached the Duolink store, and none of the refused imports wrote a
    // Taolink row.
    EXPECT_EQ(ws->statuses(kDuolink).size(), 1u);
    EXPECT_TRUE(ws->statuses(kTaolink).empty());
}

// A trigger aborts every insert into pdd_jx, so the import's write fails inside the store. The
// outcome must be an error with nothing added and no pending row left behind.
TEST_F(ImportTest, AFailedWriteImportsNothingAndSaysSo) {
    ws = std::make_unique<LinkWorkspace>(service, 1000, 0);
    ASSERT_TRUE(ws->db()._execute_query(
        "CREATE TRIGGER refuse BEFORE INSERT ON pdd_jx BEGIN SELECT RAISE(ABORT, 'disk full'); END", {}, true));
    testing::internal::CaptureStdout();
    const auto out = import("goods_id=31", 1000);
    // The printed diagnostics are thrown away here; only the outcome is checked.
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(out.box);
    EXPECT_EQ(out.box->kind, MessageBox::Error);
    EXPECT_NE(out.box->title, "导入成功");
    EXPECT_TRUE(out.added.empty());
    EXPECT_TRUE(ws->statuses(kDuolink).empty());
}

// Dropping tb_jx after a good count of 2 makes the next count fail. get_unparsed_count then
// returns 0 and prints the store's error text.
TEST_F(ImportTest, AFailedPendingCountIsSaidAndReadAsZero) {
    ws = std::make_unique<LinkWorkspace>(service, 1000, 0);
    ws->pend(kTaolink, {7, 8});
    EXPECT_EQ(get_unparsed_count(ws->db(), kTaolink), 2);
    ASSERT_TRUE(ws->db()._execute_query("DROP TABLE tb_jx", {}, true));
    testing::internal::CaptureStdout();
    EXPECT_EQ(get_unparsed_count(ws->db(), kTaolink), 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("获取待解析数量失败: no such table: tb_jx"), std::string::npos) << printed;
}

}  // namespace

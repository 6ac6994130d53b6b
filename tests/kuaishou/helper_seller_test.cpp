/*
 * Tests Helper's seller-web calls and save_upload_record against a ScriptedServer whose address
 * the fixture installs into the settings. white_img and suggest_category send GET requests with
 * the cookie and the image address as a single query value, retrying five seconds apart; when
 * tries run out or the count is already at the limit they give kLimit. ks_item_add and
 * ks_img_three_four POST JSON bodies, and a reply that is not JSON becomes request_error().
 * save_upload_record puts its fields in the query string, and a connection failure gives a fixed
 * failure object. Error texts must never hold the session cookie.
 */
#include "kuaishou/helper.h"

#include <chrono>

#include <gtest/gtest.h>

#include "scripted_server.h"
#include "store/server_result.h"

namespace {

// What the lookups return once their tries run out or when the count is already at the limit.
const ordered_json kLimit = {{"result", 0}};
const std::string kCookie = "kuaishou.shop.b_st=SESSION-COOKIE-VALUE; userId=42";
// The address holds a space, "?", "&" and a non-ASCII character, to check that the query encoding
// keeps it whole.
const std::string kImage = "https://img.example.com/a b.jpg?x=1&y=中";

class SellerWeb : public ::testing::Test {
protected:
    ScriptedServer server;
    Helper helper;
    void SetUp() override { server.install_settings(); }
};

TEST_F(SellerWeb, LookupRetriesFiveSecondsApartAgainstTheDefaultLimit) {
    server.script({{403, R"({"result": 109})"}});
    const auto start = std::chrono::steady_clock::now();
    // Although ten tries are asked for, three requests are expected; three five-second waits
    // account for the 15-second lower bound.
    EXPECT_EQ(helper.white_img(kCookie, kImage, 0, 10), kLimit);
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 15.0);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const auto& r = requests[i];
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.path, "/rest/pc/product/reuse/item/all/get");
        EXPECT_EQ(r.headers.find("Cookie")->second, kCookie);
        // The address with "&" and "?" arrives as one query value.
        ASSERT_EQ(r.params.size(), 1u) << r.target;
        EXPECT_EQ(r.params.find("imgUrl")->second, kImage);
        if (i > 0) {
            EXPECT_GE(seconds_between(requests[i - 1], r), 4.9);
        }
    }
}

TEST_F(SellerWeb, LookupGivesTheReplyAfterAFailedRequest) {
    // A text 500 counts as a failed try; the JSON reply that follows is returned whole.
    server.script({{500, "busy", "text/plain"}, {200, R"({"result": 1, "data": [{"cid": 7}]})"}});
    EXPECT_EQ(helper.suggest_category(kCookie, kImage), ordered_json::parse(R"({"result": 1, "data": [{"cid": 7}]})"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/rest/pc/product/reuse/category/getSuggestCids");
    EXPECT_EQ(requests[1].params.find("imageUrl")->second, kImage);

    // At the limit nothing is sent; a reply that is not JSON fails, without the cookie.
    EXPECT_EQ(helper.white_img(kCookie, kImage, 3, 3), kLimit);
    EXPECT_EQ(helper.suggest_category(kCookie, kImage, 0, 0), kLimit);
    EXPECT_EQ(helper.white_img(kCookie, kImage, 5, 3), kLimit);
    EXPECT_EQ(server.requests().size(), 2u);
    server.script({{200, "<html>sign in</html>", "text/html"}});
    try {
        helper.white_img(kCookie, kImage);
        ADD_FAILURE() << "no error";
    } catch (const HelperError& e) {
        EXPECT_EQ(std::string(e.what()).find("SESSION-COOKIE-VALUE"), std::string::npos);
    }
}

TEST_F(SellerWeb, ListingCreationAndImageGenerationPostJsonAsTheSeller) {
    const ordered_json params = {{"title", "连衣裙"}, {"skuList", {{{"price", 1990}}}}};
    server.script({{200, R"({"result": 1})"}});
    struct Case {
        std::optional<std::string> verify;
        // Without a token only caver=2 is sent. With a token, even an empty one,
        // ztIdentityVerificationType=2 and the URL-encoded token are added.
        std::string target;
    } cases[] = {
        {std::nullopt, "/rest/pc/product/manage/item/add?caver=2"},
        {"", "/rest/pc/product/manage/item/add?caver=2&ztIdentityVerificationType=2&ztIdentityVerificationCheckToken="},
        {"t&k=1", "/rest/pc/product/manage/item/add?caver=2&ztIdentityVerificationType=2"
                  "&ztIdentityVerificationCheckToken=t%26k%3D1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(helper.ks_item_add(kCookie, params, c.verify), ordered_json({{"result", 1}}));
        const auto r = server.requests().back();
        EXPECT_EQ(r.target, c.target);
        EXPECT_EQ(r.body, R"({"title": "\u8fde\u8863\u88d9", "skuList": [{"price": 1990}]})");
        EXPECT_EQ(r.headers.find("cookie")->second, kCookie);
        EXPECT_EQ(r.headers.find("Content-Type")->second, "application/json");
    }
    EXPECT_EQ(helper.ks_img_three_four(kCookie, {{"imageUrl", "u"}}), ordered_json({{"result", 1}}));
    EXPECT_EQ(server.requests().back().target, "/rest/pc/product/manage/item/image/improve/generate");
    EXPECT_EQ(server.requests().back().body, R"({"imageUrl": "u"})");

    // Any status with a JSON body is the reply; anything else the request error.
    server.script({{400, R"({"result": 21, "error_msg": "bad"})"}});
    EXPECT_EQ(helper.ks_item_add(kCookie, params), ordered_json::parse(R"({"result": 21, "error_msg": "bad"})"));
    server.script({{502, "<html>bad gateway</html>", "text/html"}});
    EXPECT_EQ(helper.ks_item_add(kCookie, params), request_error());
    EXPECT_EQ(helper.ks_img_three_four(kCookie, params), request_error());
}

TEST_F(SellerWeb, UploadRecordSendsQueryFieldsInOrderAndTheTokenAsGiven) {
    // Even with a 500 status, a JSON body is returned as it is.
    server.script({{500, R"({"code": "1", "message": "fail"})"}});
    const ordered_json params = {{"zeta", "a b&c"}, {"alpha", 2}};
    EXPECT_EQ(helper.save_upload_record(params, "Bearer abc.def"), ordered_json::parse(R"({"code": "1", "message": "fail"})"));
    const auto r = server.requests().back();
    EXPECT_EQ(r.method, "POST");
    // The fields go into the query string in their own order and are form-encoded, so a space
    // becomes "+" and "&" becomes %26; the body stays empty.
    EXPECT_EQ(r.target, "/api/zSuite/saveUploadRecord?zeta=a+b%26c&alpha=2");
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.headers.find("Authorization")->second, "Bearer abc.def");
    EXPECT_EQ(r.headers.find("Content-Type")->second, "application/x-www-form-urlencoded");

    // Settings that point to a closed port make the connection fail. The result is code 1 with the
    // fixed message, and is_success rejects it.
    auto values = test_settings("http://127.0.0.1:" + std::to_string(closed_port()) + "/");
    ASSERT_TRUE(Settings::install(values).ok());
    const ordered_json failed = helper.save_upload_record(params, "Bearer abc.def");
    EXPECT_EQ(failed, ordered_json::parse(R"({"code": 1, "message": "请求错误", "position": ""})"));
    EXPECT_FALSE(is_success(failed));
    EXPECT_EQ(helper.ks_item_add(kCookie, params), request_error());   // no seller web set
}

}  // namespace

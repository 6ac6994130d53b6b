/*
 * Tests the signed requests Helper sends to the open platform. ks_sign and ks_param build and sign
 * the request envelope, and image_upload_request sets the upload's time limits and multipart
 * parts. ks_image_upload and ks_item_api send their requests to a ScriptedServer, which installs
 * its own address into the settings, replays scripted replies and records every request. From
 * those records the tests check paths, fields, signatures, timing and request counts. A failed try
 * is repeated about a second later up to a limit; three requests go out even when the caller asks
 * for ten. Listing-creation failures reach the caller as HelperError, whose text must hold neither
 * the secret nor the token.
 */
#include "kuaishou/helper.h"

#include <chrono>

#include <gtest/gtest.h>

#include "common/codec.h"
#include "kuaishou/helper_internal.h"
#include "scripted_server.h"
#include "temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds elapsed on the steady clock as a double, so waits can be checked against fractional
// bounds such as 0.95 or 3.0.
double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(KsSign, KnownVectorsAndTheSignedText) {
    Helper helper;
    // Even an empty object signs to a fixed digest, because the secret is still part of the hashed
    // text.
    EXPECT_EQ(helper.ks_sign(ordered_json::object(), "secret"), "d30e4f41e825640a04a2a891c5cd9369");

    ordered_json envelope = helper.ks_param("ak", "tok", "open.item.new", {{"a", 1}});
    std::vector<std::string> keys;
    for (const auto& [key, value] : envelope.items()) keys.push_back(key);
    // The key order matters: ordered_json keeps insertion order, and the form body of a request
    // follows it.
    EXPECT_EQ(keys, (std::vector<std::string>{"appkey", "access_token", "method", "param", "version", "signMethod",
                                              "timestamp"}));
    // param is stored as JSON text with a space after the colon, not as a nested object.
    EXPECT_EQ(envelope["param"], "{\"a\": 1}");
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    // The timestamp is in milliseconds since the epoch, taken when the envelope is built; 2000 ms
    // allows for a slow host.
    EXPECT_LE(std::abs(envelope["timestamp"].get<std::int64_t>() - now_ms), 2000);
    // Pinning the timestamp makes the whole envelope fixed, so its signature can be compared with
    // a known digest.
    envelope["timestamp"] = 1700000000000;
    EXPECT_EQ(helper.ks_sign(envelope, "s"), "2f4d02f6929465d94e85e6380d38fd54");

    struct Case {
        ordered_json param;
        std::string text;
    } cases[] = {
        {{{"b", nullptr}, {"a", "null"}, {"c", 0}, {"d", ""}}, "c=0&d=&signSecret=k"},
        {{{"signMethod", "MD5"}, {"sign", "x"}, {"appkey", "a"}, {"access_token", "t"}},
         "access_token=t&appkey=a&sign=x&signMethod=MD5&signSecret=k"},
        {{{"param", helper.ks_param("a", "t", "m", {{"title", "连衣裙"}})["param"]}},
         "param={\"title\": \"\\u8fde\\u8863\\u88d9\"}&signSecret=k"},
    };
    // The expected value is the MD5 hex digest of the case text, so a failure prints the text that
    // should have been signed.
    for (const auto& c : cases) EXPECT_EQ(helper.ks_sign(c.param, "k"), codec::md5_hex(c.text)) << c.text;
}

// A picture upload on a slow line is limited by its waits alone, never cut by
// a limit on the whole exchange.
TEST(KsImageUpload, RequestIsLimitedOnlyByItsWaits) {
    // version is a JSON number here; part 1 below shows it sent as the text "1".
    const ordered_json envelope = {{"appkey", "ak"}, {"version", 1}, {"sign", "s"}};
    const http::Request r = helper_detail::image_upload_request("https://open.example/open/item/image/upload",
                                                                envelope, "BYTES", "/tmp/pics/商品.jpg");
    // A total timeout of zero leaves the exchange as a whole unbounded, while connect and read
    // each wait up to 60 seconds.
    EXPECT_EQ(r.total_timeout, 0);
    EXPECT_EQ(r.connect_timeout, 60);
    EXPECT_EQ(r.read_timeout, 60);
    // Four parts: the envelope's three fields in their order, then the file part imgBytes, named
    // after the path's last component.
    ASSERT_EQ(r.multipart.size(), 4u);
    EXPECT_EQ(r.multipart[1].name, "version");
    EXPECT_EQ(r.multipart[1].data, "1");
    EXPECT_EQ(r.multipart[3].name, "imgBytes");
    EXPECT_EQ(r.multipart[3].filename, "商品.jpg");
    EXPECT_EQ(r.multipart[3].data, "BYTES");
}

// The server installs its address into the settings during SetUp, so Helper's requests reach it.
// The picture has a non-ASCII name and sits in a temporary directory.
class OpenPlatform : public ::testing::Test {
protected:
    ScriptedServer server;
    TempDir dir;
    Helper helper;
    std::string picture;
    void SetUp() override {
        server.install_settings();
        picture = (dir / "商品.jpg").string();
        write_file(picture, "JPEGBYTES");
    }
    // The fields of a request minus the sign, and whether the sign matches them.
    static bool signed_with(const ordered_json& fields, const std::string& secret) {
        ordered_json unsigned_fields = fields;
        // The sign is removed before re-signing because it is not part of the text it covers.
        unsigned_fields.erase("sign");
        return fields.value("sign", "") == Helper().ks_sign(unsigned_fields, secret);
    }
    static ordered_json multipart_fields(const Recorded& r) {
        ordered_json out = ordered_json::object();
        // Only parts without a filename count as fields; the file part is skipped so the result
        // can be passed to signed_with.
        for (const auto& [name, part] : r.files)
            if (part.filename.empty()) out[name] = part.content;
        return out;
    }
};

TEST_F(OpenPlatform, ImageUploadSendsTheSignedEnvelopeAndTheFile) {
    // A single scripted reply; the tests below rely on the last reply being replayed for every
    // further request.
    server.script({{200, R"({"result": 1, "data": {"url": "https://cdn/x.jpg"}})"}});
    // The arguments are the image URL, the local path, the upload type, the app key, the secret
    // and the token; the type shows up as uploadType in param.
    const auto reply = helper.ks_image_upload("https://img/a.jpg", picture, 2, "ak", "S3CRET", "TOK");
    EXPECT_EQ(reply, ordered_json::parse(R"({"result": 1, "data": {"url": "https://cdn/x.jpg"}})"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/open/item/image/upload");
    const ordered_json fields = multipart_fields(requests[0]);
    EXPECT_EQ(fields["appkey"], "ak");
    EXPECT_EQ(fields["access_token"], "TOK");
    EXPECT_EQ(fields["method"], "open.item.image.upload");
    EXPECT_EQ(fields["param"], R"({"imgUrl": "https://img/a.jpg", "uploadType": 2})");
    EXPECT_EQ(fields["version"], "1");
    // The sign must verify with the secret that was passed in, not with any fixed value.
    EXPECT_TRUE(signed_with(fields, "S3CRET")) << fields;
    const auto file = requests[0].files.find("imgBytes");
    ASSERT_NE(file, requests[0].files.end());
    EXPECT_EQ(file->second.content, "JPEGBYTES");
    EXPECT_EQ(file->second.filename, "商品.jpg");
}

TEST_F(OpenPlatform, ImageUploadRetriesOnceASecondAgainstTheDefaultLimit) {
    // 1017 every time, with a first call that asks for ten tries: three requests.
    server.script({{200, R"({"result": 1017})"}});
    auto start = Clock::now();
    // With the trailing arguments 0 and 10 the call still stops after three tries and returns
    // result 0.
    EXPECT_EQ(helper.ks_image_upload("u", picture, 1, "ak", "s", "t", 0, 10), ordered_json({{"result", 0}}));
    EXPECT_GE(since(start), 3.0);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_GE(seconds_between(requests[0], requests[1]), 0.95);
    // Each retry rebuilds the envelope, so the timestamp changes and so does the sign.
    EXPECT_NE(multipart_fields(requests[0])["timestamp"], multipart_fields(requests[1])["timestamp"]);

    // A 500, then a body without result, then a reply.
    server.script({{500, R"({"result": 1})"}, {200, R"({"code": 1})"}, {200, R"({"result": 7})"}});
    EXPECT_EQ(helper.ks_image_upload("u", picture, 1, "ak", "s", "t"), ordered_json({{"result", 7}}));
    // Recorded requests add up across scripts: three from the first call plus three from this one.
    EXPECT_EQ(server.requests().size(), 6u);
}

TEST_F(OpenPlatform, ImageUploadLimitsAndMissingFileMakeNoRequest) {
    server.script({{200, R"({"result": 1})"}});
    auto start = Clock::now();
    // With 0 and 0, and with 4 and 3, the count is already at or past the limit, so result 0 comes
    // back at once with no request.
    EXPECT_EQ(helper.ks_image_upload("u", picture, 1, "ak", "s", "t", 0, 0), ordered_json({{"result", 0}}));
    EXPECT_EQ(helper.ks_image_upload("u", picture, 1, "ak", "s", "t", 4, 3), ordered_json({{"result", 0}}));
    EXPECT_LT(since(start), 0.5);
    start = Clock::now();
    // A missing file also ends in result 0 with no request sent, but only after the retry waits,
    // which take at least 3 s.
    EXPECT_EQ(helper.ks_image_upload("u", (dir / "missing.jpg").string(), 1, "ak", "s", "t"),
              ordered_json({{"result", 0}}));
    EXPECT_GE(since(start), 3.0);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(OpenPlatform, ListingCreationSignsTheCallersParametersEachTime) {
    const ordered_json param = {{"title", "连衣裙"}, {"price", 1990}};
    server.script({{200, R"({"result": 1017})"}});
    // When all three tries get 1017, listing creation returns an empty object, unlike the image
    // upload's result 0.
    EXPECT_EQ(helper.ks_item_api(param, "ak", "S3CRET", "TOK"), ordered_json::object());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.path, "/open/item/new");
        EXPECT_EQ(r.headers.find("Content-Type")->second, "application/x-www-form-urlencoded");
        // Fields in the envelope's order, ending with the sign.
        EXPECT_EQ(r.body.rfind("appkey=ak&access_token=TOK&method=open.item.new&param=", 0), 0u) << r.body;
        EXPECT_NE(r.body.find("&sign="), std::string::npos);
        ordered_json fields = ordered_json::object();
        for (const auto& [k, v] : r.params) fields[k] = v;
        EXPECT_EQ(fields["param"], "{\"title\": \"\\u8fde\\u8863\\u88d9\", \"price\": 1990}");
        EXPECT_TRUE(signed_with(fields, "S3CRET"));
    }
    // The first and third tries carry different timestamps, which shows the envelope is re-signed
    // on each try.
    EXPECT_NE(requests[0].params.find("timestamp")->second, requests[2].params.find("timestamp")->second);

    // A text 500 counts as one failed try, and the JSON reply after it is returned whole.
    server.script({{500, "oops", "text/plain"}, {200, R"({"result": 1, "data": {"itemId": 9}})"}});
    EXPECT_EQ(helper.ks_item_api(param, "ak", "s", "t"), ordered_json::parse(R"({"result": 1, "data": {"itemId": 9}})"));
    // With a limit of 0 and 0 no request is sent, so the total stays at five.
    EXPECT_EQ(helper.ks_item_api(param, "ak", "s", "t", 0, 0), ordered_json::object());
    EXPECT_EQ(server.requests().size(), 5u);
}

TEST_F(OpenPlatform, ListingCreationFailuresReachTheCallerWithoutSecrets) {
    // Runs one listing call against the given script and returns the HelperError text, or "no
    // error" if nothing was thrown.
    const auto failure = [&](const std::vector<Reply>& script) -> std::string {
        server.script(script);
        try {
            helper.ks_item_api({{"a", 1}}, "ak", "S3CRET-VALUE", "ACCESS-TOKEN-VALUE");
        } catch (const HelperError& e) {
            return e.what();
        }
        return "no error";
    };
    // An HTML page, a JSON object without result and a JSON array must each raise an error.
    for (const auto& what : {failure({{200, "<html>busy</html>", "text/html"}}), failure({{200, R"({"code": 0})"}}),
                             failure({{200, "[1017]"}})}) {
        EXPECT_NE(what, "no error");
        EXPECT_EQ(what.find("S3CRET-VALUE"), std::string::npos);
        EXPECT_EQ(what.find("ACCESS-TOKEN-VALUE"), std::string::npos);
    }
    auto values = test_settings(server.base());
    // Pointing the open API at a closed port makes the connection itself fail, and that too must
    // raise HelperError.
    values["ks_open_api"] = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
    ASSERT_TRUE(Settings::install(values).ok());
    EXPECT_THROW(helper.ks_item_api({{"a", 1}}, "ak", "s", "t"), HelperError);
}

}  // namespace

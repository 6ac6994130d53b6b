// The parse back-end probe and the Taobao job store calls.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>

#include "common/codec.h"
#include "linkparse/job_store.h"
#include "linkparse/shop_paths.h"
#include "linkparse/taolink_probe.h"
#include "link_fixture.h"
#include "settings_fixture.h"
#include "store/settings.h"
#include "test_server.h"

namespace {

// A back end whose proxy address and item replies the test sets.
class FakeBackEnd {
public:
    // Serves both calls the probe makes. /getip/xq gives the configured address, or this server's
    // own, and /iteminfo/88 records the request and answers. The installed settings point the
    // probe's host and port at this server.
    FakeBackEnd() {
        server.server().Get("/getip/xq", [this](const httplib::Request&, httplib::Response& res) {
            ++ip_calls;
            std::lock_guard lock(mu);
            res.set_content(address.empty() ? self() : address, "text/plain");
        });
        server.server().Post("/iteminfo/88", [this](const httplib::Request& req, httplib::Response& res) {
            ++item_calls;
            std::lock_guard lock(mu);
            last_body = req.body;
            last_type = req.get_header_value("Content-Type");
            last_agent = req.get_header_value("User-Agent");
            // Queued replies are used one per item call. Once they run out, every call gets
            // fallback.
            std::string reply = replies.empty() ? fallback : replies.front();
            if (!replies.empty()) replies.pop_front();
            res.set_content(reply, "text/plain");
        });
        server.start();
        auto s = test_settings(server.base());
        s["probe_host"] = "127.0.0.1";
        s["probe_port"] = std::to_string(server.port());
        EXPECT_TRUE(Settings::install(s).ok());
    }
    std::string self() const { return "127.0.0.1:" + std::to_string(server.port()); }

    TestServer server;
    std::mutex mu;
    // An empty address would point the probe back at this server, so a blank reply needs " ".
    std::string address;   // "" answers with this server's own address
    std::deque<std::string> replies;
    // The reply that makes the probe try again.
    std::string fallback = "请求失败,请重新尝试";
    std::string last_body, last_type, last_agent;
    std::atomic<int> ip_calls{0}, item_calls{0};
};

// A missing-goods reply, even with surrounding whitespace, is code 1 with null data. "不支持解析" is
// code 0. A literal is code 1 with its JSON. An empty or HTML reply is an error. Each case makes
// exactly one item call.
TEST(TaolinkProbe, TheFourOutcomes) {
    struct Case {
        const char* reply;
        bool ok;
        int code;
        const char* data;   // JSON, or nullptr for null
    };
    const Case cases[] = {
        {" \n商品不存在或已下架\r\n ", true, 1, nullptr},
        {"不支持解析", true, 0, nullptr},
        {"{'goods': {'goods_name': '短袖', 'is_presale': False, 'free': True, 'tags': None}}", true, 1,
         R"({"goods":{"goods_name":"短袖","is_presale":false,"free":true,"tags":null}})"},
        {"", false, 0, nullptr},
        {"<html>error</html>", false, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        FakeBackEnd back;
        back.replies = {c.reply};
        TaolinkProbe probe(42);
        testing::internal::CaptureStdout();
        auto r = probe.do_handle();
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(r.ok(), c.ok);
        EXPECT_EQ(back.item_calls, 1);
        if (!c.ok) continue;
        EXPECT_EQ(r->code, c.code);
        EXPECT_EQ(r->data, c.data ? ordered_json::parse(c.data) : ordered_json());
    }
}

// Five try-again replies end with code 0 and null data, not an error. The request body is form
// text with a trailing "&", the type is plain UTF-8 text and the agent starts with a browser
// string.
TEST(TaolinkProbe, FiveTriesAtMost) {
    FakeBackEnd back;   // every item reply asks to try again
    TaolinkProbe probe(7);
    testing::internal::CaptureStdout();
    auto r = probe.do_handle();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->code, 0);
    EXPECT_TRUE(r->data.is_null());
    EXPECT_EQ(back.ip_calls, 5);
    EXPECT_EQ(back.item_calls, 5);
    EXPECT_EQ(back.last_body, "itemid=7&token=TESTTOKEN01234567890&");
    EXPECT_EQ(back.last_type, "text/plain; charset=utf-8");
    EXPECT_EQ(back.last_agent.rfind("Mozilla/5.0 (Windows NT 10.0; Win64; x64)", 0), 0u);
    EXPECT_FALSE(probe.back_end_unreachable());   // it answered, if only to try again

    // The third try answers.
    FakeBackEnd later;
    // The third reply parses, so the probe stops there. It made three address lookups, one for
    // each try.
    later.replies = {"请求失败,请重新尝试", "请求失败,请重新尝试", "[{'a': 1}]"};
    TaolinkProbe second(8);
    testing::internal::CaptureStdout();
    r = second.do_handle();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->code, 1);
    EXPECT_EQ(later.ip_calls, 3);
}

// The back end counts as unreachable only when no try got any reply: an
// address that answers nothing, not one that answers badly.
TEST(TaolinkProbe, UnreachableOnlyWhenNoTryGotAReply) {
    const struct {
        const char* address;
        bool unreachable;
    } cases[] = {
        {"127.0.0.1:1", true},   // nothing listens there
        {"<html>502 Bad Gateway</html>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        FakeBackEnd back;
        back.address = c.address;
        TaolinkProbe probe(3);
        testing::internal::CaptureStdout();
        const auto r = probe.do_handle();
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->code, 0);
        EXPECT_EQ(probe.back_end_unreachable(), c.unreachable);
        if (c.unreachable) {
            EXPECT_EQ(probe.transport_error(), "无法连接服务器（Couldn't connect to server）");
        }
    }
}

TEST(TaolinkProbe, OnlyAPlainHostAndPortIsCalled) {
    // Cases: blank, HTML, no port, an empty port, a named port, a port above 65535, a path and
    // query, and a user part. Each is looked up five times and never called.
    for (const char* address : {"", "<html>502 Bad Gateway</html>", "127.0.0.1", "127.0.0.1:", "127.0.0.1:http",
                                "127.0.0.1:99999", "evil.example/x?:80", "user@127.0.0.1:80"}) {
        SCOPED_TRACE(address);
        FakeBackEnd back;
        back.address = *address ? address : " ";
        TaolinkProbe probe(1);
        auto r = probe.do_handle();
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->code, 0);
        EXPECT_EQ(back.ip_calls, 5);
        EXPECT_EQ(back.item_calls, 0);
    }
    // A host name with hyphens and dots is accepted.
    EXPECT_TRUE(is_host_port("item-3.example.com:1062"));
}

// The text is trimmed. Valid UTF-8 is kept as it is; otherwise GBK is tried, and as a last resort
// each byte becomes its Latin-1 character, so 0xFF becomes the UTF-8 pair C3 BF.
TEST(TaolinkProbe, SafeDecodeTriesUtf8ThenGbkThenLatin1) {
    EXPECT_EQ(TaolinkProbe::safe_decode("  中文 \n"), "中文");
    EXPECT_EQ(TaolinkProbe::safe_decode("\xd6\xd0\xce\xc4"), "中文");   // GBK
    EXPECT_EQ(TaolinkProbe::safe_decode("a\xff"), "a\xc3\xbf");          // Latin-1
}

TEST(JobStore, LookupIsSignedAndSaveWritesTheCompactBody) {
    TestServer server;
    std::string query_id, sign, body, type;
    server.server().Get("/api/tbJobsApi/check", [&](const httplib::Request& req, httplib::Response& res) {
        query_id = req.get_param_value("rel_item_id");
        sign = req.get_param_value("sign");
        res.set_content(R"({"code": "0", "data": {"goods": "商品不存在或已下架"}})", "application/json");
    });
    server.server().Post("/api/tbJobsApi/save", [&](const httplib::Request& req, httplib::Response& res) {
        body = req.body;
        type = req.get_header_value("Content-Type");
        res.set_content("not json", "text/plain");
    });
    server.start();
    install_test_settings(server.base());

    // The lookup sends the id as rel_item_id, with sign set to the MD5 hex of the id text followed
    // by the sign_key setting.
    const auto reply = job_store::search_from_server(123);
    EXPECT_EQ(query_id, "123");
    EXPECT_EQ(sign, codec::md5_hex("123" + Settings::text("sign_key")));
    const auto lookup = job_store::read_lookup(reply);
    // A missing-goods text still counts as a hit, with null goods.
    EXPECT_TRUE(lookup.hit);
    EXPECT_TRUE(lookup.goods.is_null());

    const ordered_json record = ordered_json::parse(R"({"title": "纯棉T恤", "emoji": "😀", "n": [1, 2.5]})");
    testing::internal::CaptureStdout();
    // A reply that is not JSON prints the request-failed message and yields {"data": {}}.
    const auto saved = job_store::submit_to_server(5, record);
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("服务器请求失败: ", 0), 0u);
    EXPECT_EQ(saved, ordered_json::parse(R"({"data": {}})"));
    EXPECT_EQ(body, R"({"rel_item_id": 5, "goods": {"title": "\u7eaf\u68c9T\u6064", "emoji": "\ud83d\ude00", "n": [1, 2.5]}})");
    EXPECT_EQ(type, "application/json");

    std::map<std::string, std::string> params{{"rel_item_id", "9"}, {"sign", "old"}};
    // An existing sign parameter is left out of the signature, and the map is not changed.
    EXPECT_EQ(job_store::kyb_param_sign(params), codec::md5_hex("9" + Settings::text("sign_key")));
    EXPECT_EQ(params.at("sign"), "old");
}

// A hit needs code to be the string "0" and data to be an object. Goods are kept only when they
// are a non-empty object, and a numeric 0 code is a miss.
TEST(JobStore, ReadingLookupReplies) {
    const struct {
        const char* reply;
        bool hit;
        bool has_goods;
    } cases[] = {
        {R"({"code": "0", "data": {"goods": {"a": 1}}})", true, true},
        {R"({"code": "0", "data": {"goods": {}}})", true, false},
        {R"({"code": "0", "data": {"goods": 0}})", true, false},
        {R"({"code": "0", "data": {}})", true, false},
        {R"({"code": "0", "data": ""})", false, false},
        {R"({"code": 0, "data": {"goods": {"a": 1}}})", false, false},
        {R"({"code": "1", "data": {"goods": {"a": 1}}})", false, false},
        {R"({"data": {}})", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        const auto l = job_store::read_lookup(ordered_json::parse(c.reply));
        EXPECT_EQ(l.hit, c.hit);
        EXPECT_EQ(!l.goods.is_null(), c.has_goods);
    }
}

// The job store is asked first. A hit succeeds with no address lookup. A job-store "missing" fails
// uncharged without probing. Otherwise the probe runs and its record is saved, so the same id is
// then a hit with no second item call. A "missing" answer from the back end is a charged failure.
TEST(TaolinkPath, JobStoreFirstThenTheBackEnd) {
    standin::StandinService service(link_test::quiet());
    ASSERT_GT(service.start(0), 0);
    link_test::LinkWorkspace ws(service, 100, 10);
    testing::internal::CaptureStdout();

    Decision held = taolink_decide(501);   // held by the job store
    EXPECT_TRUE(held.success);
    EXPECT_EQ(service.request_count("getip/xq"), 0);

    Decision gone = taolink_decide(503);   // known missing: no probe, not charged
    EXPECT_FALSE(gone.success);
    EXPECT_FALSE(gone.charged_failure);
    EXPECT_EQ(service.request_count("getip/xq"), 0);

    Decision parsed = taolink_decide(505);   // probed, then saved to the job store
    EXPECT_TRUE(parsed.success);
    EXPECT_TRUE(is_goods_record(parsed.record));
    EXPECT_EQ(service.request_count("iteminfo/88"), 1);
    EXPECT_EQ(service.request_count("api/tbJobsApi/save"), 1);
    EXPECT_EQ(taolink_decide(505).record, parsed.record);   // now a job-store hit
    EXPECT_EQ(service.request_count("iteminfo/88"), 1);

    Decision missing = taolink_decide(507);   // the back end says missing: charged
    EXPECT_FALSE(missing.success);
    EXPECT_TRUE(missing.charged_failure);
    testing::internal::GetCapturedStdout();
}

}  // namespace

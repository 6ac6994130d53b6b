// The two service clients against a local server: fields, headers, the token
// and the failure results.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "settings_fixture.h"
#include "store/account_client.h"
#include "store/catalog_client.h"
#include "store/money.h"
#include "store/settings.h"
#include "test_server.h"

namespace {

// has_authorization is kept apart from authorization because get_header_value gives an empty text
// for a missing header, so an absent header and an empty one would otherwise read the same.
struct Seen {
    std::string method, path, body, content_type, authorization, query;
    bool has_authorization = false;
};

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // record copies the request into seen under mu, the lock that last() and answer() also
        // take. The query is cut from the raw target after the first '?', so it holds the exact
        // encoding the client sent; a target with no '?' gives an empty query.
        auto record = [this](const httplib::Request& req) {
            std::lock_guard lock(mu);
            seen.method = req.method;
            seen.path = req.path;
            seen.body = req.body;
            seen.content_type = req.get_header_value("Content-Type");
            seen.has_authorization = req.has_header("Authorization");
            seen.authorization = req.get_header_value("Authorization");
            auto q = req.target.find('?');
            seen.query = q == std::string::npos ? "" : req.target.substr(q + 1);
        };
        // reply calls record before it takes mu itself, because record locks mu on its own and
        // std::mutex is not recursive; locking first would deadlock.
        auto reply = [this, record](const httplib::Request& req, httplib::Response& res) {
            record(req);
            std::lock_guard lock(mu);
            res.status = status;
            res.set_content(body, "application/json");
        };
        // Every GET and POST under /api/ gets the same canned answer, so each client call is told
        // apart only by the method, path and fields recorded.
        server.server().Get(R"(/api/.*)", reply);
        server.server().Post(R"(/api/.*)", reply);
        server.start();
        install_test_settings(server.base());
        // The token is shared by every AppConsts object, as a later test shows, so it is cleared
        // here or one test's token would reach the next.
        AppConsts().modify_token("");
    }

    // Returns a copy taken under the lock, so the test reads one consistent snapshot even if
    // another request is being recorded.
    Seen last() {
        std::lock_guard lock(mu);
        return seen;
    }
    // Changes the status and body that later requests get; by default they get 200 and a success
    // body with accessToken abc.
    void answer(int s, std::string b) {
        std::lock_guard lock(mu);
        status = s;
        body = std::move(b);
    }

    TestServer server;
    std::mutex mu;
    Seen seen;
    int status = 200;
    std::string body = R"({"code":"0","message":"ok","data":{"accessToken":"abc"}})";
};

// login sends no Authorization header even when a token is set, and the form fields go in a fixed
// order. A space becomes '+', and '&' and '=' in the password are percent-encoded (p&w=d gives
// p%26w%3Dd), so the password stays one field.
TEST_F(ClientTest, LoginSendsTheFormInOrderWithoutToken) {
    AppConsts().modify_token("Bearer before");
    ServerResult r = AccountClient("138 0000", "p&w=d").login();
    EXPECT_TRUE(is_success(r));
    EXPECT_EQ(r["data"]["accessToken"], "abc");
    Seen s = last();
    EXPECT_EQ(s.method, "POST");
    EXPECT_EQ(s.path, "/api/user/token");
    EXPECT_EQ(s.content_type, "application/x-www-form-urlencoded");
    EXPECT_FALSE(s.has_authorization);
    EXPECT_EQ(s.body,
              "username=138+0000&password=p%26w%3Dd&client_id=2"
              "&client_secret=test-client-secret-0123456789abcdefghijkl&grant_type=password"
              "&key=%242y%2410%24testtesttesttesttesttesttesttesttesttesttesttesttestte&captcha=1234");
}

TEST_F(ClientTest, RegistrationAndResetFields) {
    // The phone's surrounding spaces are kept and sent as '+', and an empty password is still sent
    // as an empty field; rfind at position 0 checks only that the body starts this way.
    AccountClient(" 139 ", "").reg();
    EXPECT_EQ(last().path, "/api/user/reg");
    EXPECT_EQ(last().body.rfind("phone=+139+&password=&client_id=2&", 0), 0u) << last().body;

    // The reset form sends the new password twice, under pwreset and password, and carries no
    // client fields.
    AccountClient("139", "new pw").pwreset();
    EXPECT_EQ(last().path, "/api/user/resetPass");
    EXPECT_EQ(last().body, "phone=139&pwreset=new+pw&password=new+pw");
}

TEST_F(ClientTest, SearchCarriesTheSessionTokenAndEncodedQuery) {
    // The parameters keep the order given, the non-ASCII text goes as percent-encoded UTF-8 bytes
    // and the space as '+'. A GET still carries the form content type and the session token.
    AppConsts().modify_token("Bearer t0k");
    CatalogClient().list({{"title", "a b男"}, {"page", "1"}});
    Seen s = last();
    EXPECT_EQ(s.method, "GET");
    EXPECT_EQ(s.path, "/api/api/search");
    EXPECT_EQ(s.query, "title=a+b%E7%94%B7&page=1");
    EXPECT_EQ(s.authorization, "Bearer t0k");
    EXPECT_EQ(s.content_type, "application/x-www-form-urlencoded");

    // With no parameters the query is empty. nav sends no Authorization even with a token set,
    // while check1 does.
    CatalogClient().list();
    EXPECT_EQ(last().query, "");
    CatalogClient().nav();
    EXPECT_FALSE(last().has_authorization);
    CatalogClient().check1();
    EXPECT_EQ(last().path, "/api/user/check1");
    EXPECT_EQ(last().authorization, "Bearer t0k");
}

// A failing status with a JSON body is not swapped for a failure result: the parsed body comes
// back with member order and extra members kept. is_success fails here only because code is "1".
TEST_F(ClientTest, ErrorStatusWithJsonBodyIsReturnedUnchanged) {
    answer(500, R"({"code":"1","message":"服务器忙","extra":[1,2]})");
    ServerResult r = CatalogClient().check();
    EXPECT_FALSE(is_success(r));
    EXPECT_EQ(r.dump(), R"({"code":"1","message":"服务器忙","extra":[1,2]})");
}

// A body that is not JSON gives each operation its own failure result: connection_error for login
// and check, request_error for pwreset. member_or gives the default when data is missing.
TEST_F(ClientTest, HtmlBodyGivesEachOperationsFailureResult) {
    answer(200, "<html><body>502 Bad Gateway</body></html>");
    EXPECT_EQ(AccountClient("a", "b").login(), connection_error());
    EXPECT_EQ(AccountClient("a", "b").pwreset(), request_error());
    ServerResult check = CatalogClient().check();
    EXPECT_EQ(check, connection_error());
    EXPECT_EQ(member_or<int>(check, "data", 0), 0);   // callers read the missing figure as 0
}

// Nothing listens on closed_port, so the connection is refused; each operation gives the same
// failure result as for an HTML body.
TEST(ClientFailure, RefusedConnectionAndTimeOutGiveFailureResults) {
    install_test_settings("http://127.0.0.1:" + std::to_string(closed_port()) + "/");
    EXPECT_EQ(CatalogClient().list({{"page", "1"}}), connection_error());
    EXPECT_EQ(AccountClient("a", "b").pwreset(), request_error());

    // The handler sleeps 3.5 s while read_timeout is 1 s. Finishing within 3 s shows the client
    // gave up on the read timeout and did not wait for the reply.
    TestServer slow;
    slow.server().Get("/api/user/check", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3500));
        res.set_content(R"({"code":"0","data":5})", "application/json");
    });
    slow.start();
    auto settings = test_settings(slow.base());
    settings["read_timeout"] = 1;
    ASSERT_TRUE(Settings::install(settings).ok());
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(CatalogClient().check(), connection_error());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

// A required key holding a number is refused, and the message names the key and the kind it must
// be. A missing key and an empty text give the same missing-key message.
TEST(SettingsTest, RequiredKeysMustBeNonEmptyTexts) {
    auto settings = test_settings("http://127.0.0.1:1/");
    settings["client_id"] = 2;
    auto number = Settings::install(settings);
    ASSERT_FALSE(number.ok());
    EXPECT_NE(number.error().find("client_id"), std::string::npos);
    EXPECT_NE(number.error().find("JSON文本"), std::string::npos);
    settings.erase("client_id");
    EXPECT_EQ(Settings::install(settings).error(), "设置缺少 client_id");
    settings["client_id"] = "";
    EXPECT_EQ(Settings::install(settings).error(), "设置缺少 client_id");
}

// The settings with key set to value are refused with a message that names
// the key and says what it must be.
void expect_refused_by_name(const char* key, const nlohmann::ordered_json& value, const char* says) {
    // The message must start with the settings prefix, the key and the must-be phrase; the
    // expected kind may appear anywhere after that.
    auto settings = test_settings("http://127.0.0.1:1/");
    settings[key] = value;
    auto st = Settings::install(settings);
    ASSERT_FALSE(st.ok()) << key << " = " << value.dump();
    EXPECT_EQ(st.error().rfind(std::string("设置 ") + key + " 必须是", 0), 0u) << st.error();
    EXPECT_NE(st.error().find(says), std::string::npos) << st.error();
}

// Text keys refuse numbers, booleans and null. Time-outs refuse text, zero, negatives and arrays.
// A fractional time-out such as 0.5 and a port given as text are accepted, and total_timeout reads
// back unchanged.
TEST(SettingsTest, OptionalKeysOfTheWrongKindAreRefusedByName) {
    struct Case { const char* key; nlohmann::ordered_json value; const char* kind; } cases[] = {
        {"jx_store", 5, "JSON文本"},          {"pdd_mobile_host", true, "JSON文本"},
        {"probe_port", 1062, "JSON文本"},      {"ca_bundle", nullptr, "JSON文本"},
        {"total_timeout", "120", "秒数"},      {"read_timeout", 0, "秒数"},
        {"connect_timeout", -3, "秒数"},       {"total_timeout", nlohmann::ordered_json::array(), "秒数"},
    };
    for (const auto& c : cases) expect_refused_by_name(c.key, c.value, c.kind);
    auto fine = test_settings("http://127.0.0.1:1/");
    fine["total_timeout"] = 0.5;
    fine["probe_port"] = "1062";
    EXPECT_TRUE(Settings::install(fine).ok());
    EXPECT_EQ(Settings::total_timeout(), 0.5);
}

// A time-out goes to the transfer library in whole milliseconds: one that
// rounds to 0 ms (no limit there) or does not fit is refused by name; so is a
// mobile host that would make another address of the goods link.
TEST(SettingsTest, TimeOutsAndTheMobileHostThatWouldMisleadAreRefusedByName) {
    // 0.0004 s is 0.4 ms and rounds to 0, so it is refused, while 0.0005 s rounds up to 1 ms and
    // passes. 2000000 is the largest value accepted, and 2000001 or 1e300 is refused with that
    // limit named. The mobile host must be a bare host, a port allowed. A scheme, a path, blanks,
    // trailing whitespace, a tab, NUL or a line break is refused.
    struct Case { const char* key; nlohmann::ordered_json value; const char* says; } cases[] = {
        {"total_timeout", 0.0004, "毫秒"},   {"connect_timeout", 1e-9, "毫秒"},
        {"read_timeout", 1e300, "2000000"},  {"total_timeout", 2000001, "2000000"},
        {"pdd_mobile_host", "https://evil.example/x", "主机名"}, {"pdd_mobile_host", "evil.example/x", "主机名"},
        {"pdd_mobile_host", "   ", "主机名"}, {"pdd_mobile_host", "m.example.com ", "主机名"},
        {"pdd_mobile_host", "m.example.com\tx", "主机名"}, {"pdd_mobile_host", std::string("m\0x", 3), "主机名"},
        {"pdd_mobile_host", "m.example.com\r\n", "主机名"}, {"pdd_mobile_host", "evil://x", "主机名"},
    };
    for (const auto& c : cases) expect_refused_by_name(c.key, c.value, c.says);
    auto fine = test_settings("http://127.0.0.1:1/");
    fine["connect_timeout"] = 0.0005;   // 1 ms
    fine["read_timeout"] = 2000000;
    fine["pdd_mobile_host"] = "m.example.com:8080";
    ASSERT_TRUE(Settings::install(fine).ok());
    EXPECT_EQ(Settings::connect_timeout(), 0.0005);
    EXPECT_EQ(Settings::text("pdd_mobile_host"), "m.example.com:8080");
}

// Erasing the key and setting it to an empty text both give the built-in host; only a non-empty
// text replaces it.
TEST(SettingsTest, TheMobileHostHasItsBuiltInValue) {
    auto settings = test_settings("http://127.0.0.1:1/");
    settings.erase("pdd_mobile_host");
    ASSERT_TRUE(Settings::install(settings).ok());
    EXPECT_EQ(Settings::text("pdd_mobile_host"), "mobile.yangkeduo.com");
    settings["pdd_mobile_host"] = "";
    ASSERT_TRUE(Settings::install(settings).ok());
    EXPECT_EQ(Settings::text("pdd_mobile_host"), "mobile.yangkeduo.com");
    settings["pdd_mobile_host"] = "m.example.com";
    ASSERT_TRUE(Settings::install(settings).ok());
    EXPECT_EQ(Settings::text("pdd_mobile_host"), "m.example.com");
    EXPECT_EQ(Settings::text("probe_host"), "");   // no built-in value
}

// The token is shared state, not kept per object. An object made before the change, a new object
// and another thread all read the value a worker thread set, and the joins order that write before
// the reads.
TEST(AppConstsToken, EveryObjectAndThreadSeesTheNewToken) {
    AppConsts early;
    early.modify_token("");
    std::string seen_on_worker;
    std::thread([&] {
        AppConsts().modify_token("Bearer xyz");
    }).join();
    std::thread([&] { seen_on_worker = AppConsts().token(); }).join();
    EXPECT_EQ(early.token(), "Bearer xyz");
    EXPECT_EQ(AppConsts().token(), "Bearer xyz");
    EXPECT_EQ(seen_on_worker, "Bearer xyz");
    EXPECT_EQ(early.window_title(), "mart-edition3");
}

// is_success needs code to be the text "0". The number 0, another code, no code, or a top level
// that is not an object all fail. The three built-in failure results fail too, and
// connection_error has no data member.
TEST(ServerResultTest, OnlyTheTextZeroPasses) {
    EXPECT_TRUE(is_success(ServerResult::parse(R"({"code":"0"})")));
    for (const char* text : {R"({"code":0})", R"({"code":"1"})", R"({"message":"x"})", R"(["0"])", R"("0")"})
        EXPECT_FALSE(is_success(ServerResult::parse(text))) << text;
    EXPECT_FALSE(is_success(connection_error()));
    EXPECT_FALSE(is_success(request_error()));
    EXPECT_FALSE(is_success(local_failure("x")));
    EXPECT_FALSE(connection_error().contains("data"));
}

// Fen arrive as integers, as numeric texts with surrounding spaces, or as floats. The yuan text
// keeps at least one decimal and drops a trailing zero: 1230 gives 12.3, 300 gives 3.0. A float is
// cut, not rounded: 1234.9 gives 12.34. A text with a decimal point, an empty or non-numeric text,
// and null are refused.
TEST(MoneyTest, YuanAndItsText) {
    struct Case { nlohmann::ordered_json fen; const char* text; } cases[] = {
        {300, "3.0"}, {1234, "12.34"}, {1230, "12.3"}, {5, "0.05"}, {0, "0.0"}, {-150, "-1.5"},
        {"1234", "12.34"}, {"300", "3.0"}, {" 42 ", "0.42"}, {1234.9, "12.34"}, {"-7", "-0.07"},
    };
    for (const auto& c : cases) {
        auto yuan = convert_to_yuan(c.fen);
        ASSERT_TRUE(yuan.ok()) << c.fen.dump();
        EXPECT_EQ(money_text(*yuan), c.text) << c.fen.dump();
    }
    for (const nlohmann::ordered_json& bad : {nlohmann::ordered_json("12.5"), nlohmann::ordered_json(""),
                                              nlohmann::ordered_json("abc"), nlohmann::ordered_json(nullptr)})
        EXPECT_FALSE(convert_to_yuan(bad).ok()) << bad.dump();
}

}  // namespace

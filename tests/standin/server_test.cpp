// Starting and stopping, what is recorded of each request, faults and the log.
#include <chrono>
#include <thread>

#include "standin_fixture.h"

namespace standin_test {
namespace {

using namespace std::chrono_literals;

// Port 0 lets the service pick a free port. The same object is started and stopped four times, and
// each start must pick a port anew.
TEST(StandinServer, StartsAndStopsOnPortZeroRepeatedly) {
    standin::StandinService service(quiet_options());
    EXPECT_FALSE(service.running());
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const int port = service.start(0);
        ASSERT_GT(port, 0);
        EXPECT_TRUE(service.running());
        EXPECT_EQ(service.base_url(), "http://127.0.0.1:" + std::to_string(port) + "/");
        // A second start on a running service returns its current port and does not rebind.
        EXPECT_EQ(service.start(0), port) << "starting a running service changes nothing";
        httplib::Client c("127.0.0.1", port);
        const auto r = c.Get("/update/pdd_category.json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        // The goods of this start point their pictures at this port.
        EXPECT_NE(service.goods().front().record.dump().find(service.base_url() + "img/"), std::string::npos);
        service.stop();
        EXPECT_FALSE(service.running());
        httplib::Client after("127.0.0.1", port);
        // The one-second connection timeout keeps the refused attempt on the stopped port short.
        after.set_connection_timeout(1s);
        EXPECT_FALSE(after.Get("/update/pdd_category.json")) << "nothing listens after stop";
    }
    service.stop();   // stopping twice is harmless
}

TEST(StandinServer, TwoServicesDoNotShareState) {
    standin::StandinService one(quiet_options()), two(quiet_options());
    ASSERT_GT(one.start(0), 0);
    ASSERT_GT(two.start(0), 0);
    EXPECT_NE(one.port(), two.port());
    // Points set on one service leave the other's account of kPhone at its starting 1000.
    one.set_points(kPhone, 1);
    EXPECT_EQ(two.points(kPhone), 1000);
    // A running service ignores the requested port, even a taken one, and returns its own.
    EXPECT_EQ(two.start(one.port()), two.port());
    standin::StandinService three(quiet_options());
    EXPECT_EQ(three.start(one.port()), -1) << "a taken port cannot be bound";
}

class RequestLogTest : public StandinTest {};

TEST_F(RequestLogTest, LastRequestKeepsHeadersQueryAndFormInOrder) {
    const std::string token = login();
    const Fields query = {{"page", "2"}, {"perPage", "30"}, {"title", "T恤 男"}};
    search(token, query);
    const auto got = service.last_request("api/api/search");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->method, "GET");
    // Header lookup ignores case: the client sent "Authorization".
    EXPECT_EQ(got->header("authorization"), "Bearer " + token);
    EXPECT_EQ(got->header("Content-Type"), "application/x-www-form-urlencoded");
    // The raw query keeps the escaped form as sent, while query holds the decoded pairs in order,
    // with sign appended fourth.
    EXPECT_EQ(got->raw_query.substr(0, 38), "page=2&perPage=30&title=T%E6%81%A4+%E7");
    ASSERT_EQ(got->query.size(), 4u);
    EXPECT_EQ(got->query[2], (std::pair<std::string, std::string>{"title", "T恤 男"}));
    EXPECT_EQ(got->query[3].first, "sign");
    EXPECT_TRUE(got->body.empty());
    EXPECT_TRUE(got->form.empty());

    // The path matches with or without the leading slash, as the count calls below also show.
    const auto signin = service.last_request("/api/user/token");
    ASSERT_TRUE(signin);
    EXPECT_EQ(signin->method, "POST");
    EXPECT_EQ(signin->form, login_form(kPhone, kPassword));
    EXPECT_EQ(signin->form_value("captcha"), service.options().captcha);

    // Counts are kept per path and only grow until clear_requests empties the log.
    EXPECT_EQ(service.request_count("api/user/token"), 1);
    search(token, query);
    EXPECT_EQ(service.request_count("api/api/search"), 2);
    EXPECT_EQ(service.request_count("api/user/check"), 0);
    EXPECT_FALSE(service.last_request("api/user/check"));
    service.clear_requests();
    EXPECT_EQ(service.request_count("api/api/search"), 0);
}

TEST_F(RequestLogTest, UnknownPathsAndWrongMethodsAreRefused) {
    // An unknown path gets 404 and a known path with the wrong method gets 405. Picture 0 and an
    // unpublished package edition are unknown too.
    EXPECT_EQ(get("api/user/nothing").status, 404);
    EXPECT_EQ(get("api/user/token").status, 405);
    EXPECT_EQ(post("api/user/check", {}).status, 405);
    EXPECT_EQ(get("img/0.png").status, 404);
    EXPECT_EQ(get("update/mart-edition99.zip").status, 404);
}

class FaultTest : public StandinTest {
protected:
    static standin::StandinOptions short_stall() {
        auto o = quiet_options();
        // A 3-second stall keeps the timing tests short while still outlasting a 1-second client.
        o.stall_time = 3s;
        return o;
    }
    FaultTest() : StandinTest(short_stall()) {}
};

TEST_F(FaultTest, FaultsReplaceTheAnswerOfTheirPathOnly) {
    const std::string token = login();
    struct Case {
        standin::Fault fault;
        int status;
        const char* type_prefix;
        bool json;
    };
    const Case cases[] = {
        {standin::Fault::Http500Json, 500, "application/json", true},
        {standin::Fault::HtmlBody, 200, "text/html", false},
        {standin::Fault::NotJson, 200, "text/plain", false},
        {standin::Fault::Unavailable, 503, "text/plain", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        // Each case sets a new fault on the same path, replacing the one before.
        service.set_fault("api/user/charge", c.fault);
        const Answer a = post("api/user/charge", {{"card_code", "CARD-100"}}, token);
        EXPECT_EQ(a.status, c.status);
        // rfind at 0 is a starts-with test, since a content type may carry a charset after the
        // prefix.
        EXPECT_EQ(a.content_type.rfind(c.type_prefix, 0), 0u) << a.content_type;
        EXPECT_EQ(!a.json.is_discarded(), c.json) << a.body;
        if (c.json) {
            EXPECT_EQ(code_of(a), "1");
        }
        // The card stays unused under every fault, which is why the same card still charges with
        // code "0" once the fault is cleared.
        EXPECT_FALSE(service.card_used("CARD-100")) << "a faulty endpoint does no work";
        EXPECT_EQ(code_of(get("api/user/check", token)), "0") << "other paths answer as usual";
    }
    service.set_fault("api/user/charge", standin::Fault::None);
    EXPECT_EQ(code_of(post("api/user/charge", {{"card_code", "CARD-100"}}, token)), "0");
}

TEST_F(FaultTest, StallOutlastsAClientTimeOutThenAnswers) {
    const std::string token = login();
    service.set_fault("api/user/check", standin::Fault::Stall);
    {
        httplib::Client c("127.0.0.1", service.port());
        c.set_read_timeout(1s);
        const auto start = std::chrono::steady_clock::now();
        // The 1-second read timeout gives up well before the 3-second stall ends.
        EXPECT_FALSE(c.Get("/api/user/check", headers(token)));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
    }
    httplib::Client patient("127.0.0.1", service.port());
    patient.set_read_timeout(10s);
    const auto start = std::chrono::steady_clock::now();
    const auto r = patient.Get("/api/user/check", headers(token));
    ASSERT_TRUE(r);
    // The patient client waits out the stall (3 s less 100 ms of slack) and then gets the normal
    // answer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2900ms);
    EXPECT_EQ(Json::parse(r->body)["data"], 1000);
}

TEST_F(FaultTest, StopCutsAStallShort) {
    service.set_fault("api/api/navChild", standin::Fault::Stall);
    std::thread caller([port = service.port()] {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(10s);
        c.Get("/api/api/navChild");
    });
    // Polls until the server has logged the request, so stop really meets a stall in progress.
    while (service.request_count("api/api/navChild") == 0)
        std::this_thread::sleep_for(5ms);
    const auto start = std::chrono::steady_clock::now();
    service.stop();
    // stop returns well before the 3-second stall would have ended.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    caller.join();
}

TEST(StandinLog, PrintsMethodPathAndStatusButNoSecrets) {
    // Default options have logging on, unlike quiet_options.
    standin::StandinOptions o;   // logging on
    standin::StandinService service(o);
    ASSERT_GT(service.start(0), 0);
    httplib::Client c("127.0.0.1", service.port());
    // The form is built by hand so every secret it carries is known to the check below.
    const std::string form = "username=13800000000&password=demo1234&client_id=2&client_secret=" + o.client_secret +
                             "&grant_type=password&key=" + escape(o.login_key) + "&captcha=" + o.captcha;
    testing::internal::CaptureStdout();
    const auto r = c.Post("/api/user/token", form, "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    const std::string token = Json::parse(r->body)["data"]["accessToken"];
    // A secret put in the query must not show up either: the log line has the path alone.
    c.Get("/api/user/check?x=demo1234", {{"Authorization", "Bearer " + token}});
    service.stop();
    const std::string out = testing::internal::GetCapturedStdout();
    // Each request logs one line of method, path and status.
    EXPECT_NE(out.find("POST /api/user/token 200\n"), std::string::npos) << out;
    EXPECT_NE(out.find("GET /api/user/check 200\n"), std::string::npos) << out;
    for (const std::string& secret : {std::string("demo1234"), token, o.client_secret, o.captcha})
        EXPECT_EQ(out.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace standin_test

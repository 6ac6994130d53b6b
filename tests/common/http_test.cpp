// The HTTP layer against a local server.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "common/http.h"
#include "test_server.h"

namespace {

class HttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = server.server();
        s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(100000, 'x'), "text/plain");
        });
        s.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/target"); });
        s.Get("/target", [](const httplib::Request&, httplib::Response& res) { res.set_content("here", "text/plain"); });
        s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            std::string out = req.get_header_value("Content-Type") + "|" + req.body;
            for (const auto& [name, file] : req.files) out += "|" + name + "=" + file.content + ";" + file.filename;
            res.set_content(out, "text/plain");
        });
        // Sends a byte every 100 ms for 3 s: never idle, never finished soon (a
        // type the server does not compress, so each byte leaves at once).
        s.Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
                if (offset >= 30) { sink.done(); return true; }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return sink.write("x", 1);
            });
        });
        s.Get("/port", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::to_string(req.remote_port), "text/plain");
        });
        s.Get("/closing", [](const httplib::Request& req, httplib::Response& res) {
            res.set_header("Connection", "close");
            res.set_content(std::to_string(req.remote_port), "text/plain");
        });
        server.start();
    }
    http::Request get(const std::string& path) {
        http::Request r;
        r.url = server.base() + path;
        return r;
    }
    TestServer server;
};

TEST_F(HttpTest, BodyCapAndStreamingSink) {
    auto r = get("big");
    EXPECT_EQ(http::perform(r).body.size(), 100000u);

    r.max_body = 1000;
    auto capped = http::perform(r);
    EXPECT_FALSE(capped.ok());
    EXPECT_TRUE(capped.body.empty() || capped.body.size() <= 100000u);

    auto streamed = get("big");
    std::size_t got = 0;
    std::int64_t last_progress = 0;
    streamed.sink = [&](std::string_view chunk) { got += chunk.size(); return true; };
    streamed.progress = [&](std::int64_t done, std::int64_t) { last_progress = done; };
    auto res = http::perform(streamed);
    EXPECT_TRUE(res.ok());
    EXPECT_EQ(res.status, 200);
    EXPECT_TRUE(res.body.empty());
    EXPECT_EQ(got, 100000u);
    EXPECT_GT(last_progress, 0);   // bytes on the wire, which may be compressed
}

TEST_F(HttpTest, TotalLimitStopsATricklingSender) {
    auto r = get("trickle");
    r.read_timeout = 2;
    r.total_timeout = 0.5;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(http::perform(r).ok());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2000));

    r.total_timeout = 0;   // no limit: the read time-out alone never fires here
    auto whole = http::perform(r);
    EXPECT_TRUE(whole.ok()) << whole.error;
    EXPECT_EQ(whole.body, std::string(30, 'x'));
}

TEST_F(HttpTest, RedirectsOnlyWhenAsked) {
    auto r = get("moved");
    auto plain = http::perform(r);
    EXPECT_EQ(plain.status, 302);
    r.follow_redirects = true;
    auto followed = http::perform(r);
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.body, "here");
}

TEST_F(HttpTest, FormRawAndMultipartBodies) {
    auto r = get("echo");
    r.method = http::Method::Post;
    r.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    r.form = http::Fields{{"a b", "c&d"}, {"名", "~_.-"}};
    EXPECT_EQ(http::perform(r).body, "application/x-www-form-urlencoded|a+b=c%26d&%E5%90%8D=~_.-");

    r.form.reset();
    r.body = R"({"goods_id": [1]})";
    EXPECT_EQ(http::perform(r).body, R"(application/x-www-form-urlencoded|{"goods_id": [1]})");

    auto m = get("echo");
    m.method = http::Method::Post;
    m.multipart = {{"file", "bytes", "a.jpg", "image/jpeg"}};
    auto res = http::perform(m);
    EXPECT_NE(res.body.find("|file=bytes;a.jpg"), std::string::npos) << res.body;
}

TEST_F(HttpTest, SessionKeepsItsConnectionAndForgetsEachRequest) {
    http::Session session;
    const std::string first = session.perform(get("port")).body;
    EXPECT_EQ(session.perform(get("port")).body, first);              // the same connection
    EXPECT_NE(http::perform(get("port")).body, first);                // a request of its own connects anew

    // Nothing of one request carries over to the next.
    auto form = get("echo");
    form.method = http::Method::Post;
    form.form = http::Fields{{"a", "1 2"}};
    EXPECT_EQ(session.perform(form).body, "application/x-www-form-urlencoded|a=1+2");
    auto raw = get("echo");
    raw.method = http::Method::Post;
    raw.body = "{}";
    raw.headers.emplace_back("Content-Type", "application/json");
    EXPECT_EQ(session.perform(raw).body, "application/json|{}");
    EXPECT_EQ(session.perform(get("target")).body, "here");

    // A connection the server closed is replaced.
    const std::string closed = session.perform(get("closing")).body;
    const auto next = session.perform(get("port"));
    ASSERT_TRUE(next.ok()) << next.error;
    EXPECT_NE(next.body, closed);
}

TEST(HttpRules, OnlyHttpAndHttpsAndRefusals) {
    http::Request r;
    r.url = "file:///etc/passwd";
    auto res = http::perform(r);
    EXPECT_FALSE(res.ok());
    EXPECT_TRUE(res.body.empty());

    r.url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
    EXPECT_FALSE(http::perform(r).ok());
}

}  // namespace

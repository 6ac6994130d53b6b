// The HTTP layer against a local server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <functional>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "common/error_text.h"
#include "common/http.h"
#include "temp_dir.h"
#include "test_server.h"

namespace {

// Each test gets a fresh TestServer with these routes and zeroed counters, so no state carries
// from one test to the next.
class HttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every route is registered before server.start() at the end of SetUp.
        auto& s = server.server();
        s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(100000, 'x'), "text/plain");
        });
        s.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/target"); });
        s.Get("/target", [](const httplib::Request&, httplib::Response& res) { res.set_content("here", "text/plain"); });
        s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            std::string out = req.get_header_value("Content-Type") + "|" + req.body;
            // Each multipart file is echoed as |name=content;filename after the Content-Type and
            // raw body, so tests can see how the request was framed.
            for (const auto& [name, file] : req.files) out += "|" + name + "=" + file.content + ";" + file.filename;
            res.set_content(out, "text/plain");
        });
        // Sends a byte every 100 ms for 3 s: never idle, never finished soon (a
        // type the server does not compress, so each byte leaves at once).
        s.Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
            // The provider is called with the number of bytes already sent. It ends after 30
            // bytes, so the whole reply takes about 3 s.
            res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
                if (offset >= 30) { sink.done(); return true; }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return sink.write("x", 1);
            });
        });
        // header_requests counts every request that reaches this route; the refusal tests read it
        // to prove nothing got through to the server.
        s.Get("/headers", [this](const httplib::Request& req, httplib::Response& res) {
            ++header_requests;
            std::string out;
            // Each of the three headers is reported as [value], or as "-" when absent, so an
            // injected header would show up in the body.
            for (const char* name : {"Cookie", "Authorization", "X-Injected"})
                out += std::string(name) + "=" + (req.has_header(name) ? "[" + req.get_header_value(name) + "]" : "-") + ";";
            res.set_content(out, "text/plain");
        });
        s.Get("/hop", [this](const httplib::Request& req, httplib::Response& res) {
            res.status = 301;
            // With no to parameter this leads to /package. The HTML page is the body a follower
            // must not hand to the caller.
            res.set_header("Location", req.has_param("to") ? req.get_param_value("to") : "/package");
            res.set_content("<html>301 Moved</html>", "text/html");
        });
        // A self-redirect that never ends unless the client counts its hops.
        s.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
        s.Get("/package", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(20000, 'p'), "application/octet-stream");
        });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("<html>Not Found</html>", "text/html");
        });
        // The client's source port: two equal answers mean one reused connection.
        s.Get("/port", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::to_string(req.remote_port), "text/plain");
        });
        s.Get("/closing", [](const httplib::Request& req, httplib::Response& res) {
            // The server closes the connection after this reply, so a session has to reconnect for
            // its next request.
            res.set_header("Connection", "close");
            res.set_content(std::to_string(req.remote_port), "text/plain");
        });
        // A redirect whose page never ends; counts what it sent.
        s.Get("/endless-hop", [this](const httplib::Request& req, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", req.get_param_value("to"));
            // endless_sent records how far the page got. It stops only at 256 MiB, so a small
            // endless_sent proves the client stopped reading early.
            res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
                endless_sent = offset;
                if (offset >= (std::size_t{256} << 20)) { sink.done(); return true; }
                // One shared 64 KiB piece is written on every call rather than being built anew
                // each time.
                static const std::string piece(65536, 'r');
                return sink.write(piece.data(), piece.size());
            });
        });
        server.start();
    }
    // The path is appended to server.base() unchanged, so callers pass it without a leading slash.
    http::Request get(const std::string& path) {
        http::Request r;
        r.url = server.base() + path;
        return r;
    }
    // These are atomics because the handlers run on server threads while the test thread reads
    // them.
    std::atomic<int> header_requests{0};
    std::atomic<std::size_t> endless_sent{0};
    TestServer server;
};

TEST_F(HttpTest, BodyCapAndStreamingSink) {
    auto r = get("big");
    EXPECT_EQ(http::perform(r).body.size(), 100000u);

    // 1000 is far below the 100000-byte body, so the request has to fail. How much of the body is
    // kept on failure is left open.
    r.max_body = 1000;
    auto capped = http::perform(r);
    EXPECT_FALSE(capped.ok());
    EXPECT_TRUE(capped.body.empty() || capped.body.size() <= 100000u);

    auto streamed = get("big");
    std::size_t got = 0;
    std::int64_t last_progress = 0;
    // With a sink, chunks go to the callback instead of res.body. Returning true keeps the
    // transfer going.
    streamed.sink = [&](std::string_view chunk) { got += chunk.size(); return true; };
    streamed.progress = [&](std::int64_t done, std::int64_t) { last_progress = done; };
    auto res = http::perform(streamed);
    EXPECT_TRUE(res.ok());
    EXPECT_EQ(res.status, 200);
    EXPECT_TRUE(res.body.empty());
    EXPECT_EQ(got, 100000u);
    // Progress counts bytes on the wire, which may be compressed, so the test only checks that
    // some progress was reported.
    EXPECT_GT(last_progress, 0);   // bytes on the wire, which may be compressed
}

TEST_F(HttpTest, TotalLimitStopsATricklingSender) {
    auto r = get("trickle");
    // A byte every 100 ms keeps the 2 s read timeout from firing. Only the 0.5 s total limit can
    // end the request, and finishing in under 2 s shows that it did.
    r.read_timeout = 2;
    r.total_timeout = 0.5;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(http::perform(r).ok());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2000));

    // With no total limit the trickle runs its full 3 s and all 30 bytes arrive.
    r.total_timeout = 0;   // no limit: the read time-out alone never fires here
    auto whole = http::perform(r);
    EXPECT_TRUE(whole.ok()) << whole.error;
    EXPECT_EQ(whole.body, std::string(30, 'x'));
}

// Accepts one connection, reads the request and closes without a word.
class SilentServer {
public:
    // Binding to port 0 lets the kernel choose a free loopback port, which getsockname then reads
    // back.
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len);
        ::listen(fd_, 4);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // One connection is accepted, one read is made, and the socket is closed without a reply,
        // so the request is sent but never answered.
        thread_ = std::thread([this] {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            char buf[4096];
            (void)::recv(c, buf, sizeof buf, 0);
            ::close(c);
        });
    }
    // shutdown wakes a thread still blocked in accept, so join returns even if no client came.
    ~SilentServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Whether a failed request certainly did not leave, and the words the user
// reads for it: Chinese first, the library's own text in brackets.
TEST_F(HttpTest, FailuresSayWhetherTheyLeftAndWhatWentWrong) {
    struct Case {
        const char* name;
        http::Request request;
        bool nothing_sent;
        const char* words;
    };
    SilentServer silent;
    http::Request refused = get("target");
    // A connection to closed_port() cannot be made, so nothing is sent.
    refused.url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
    http::Request scheme = get("target");
    scheme.url = "ftp://127.0.0.1/";
    http::Request header = get("target");
    header.headers = {{"Authorization", "a\r\nb"}};
    http::Request address = get("target");
    // The two-argument constructor keeps the NUL; a plain literal would stop before it.
    address.url += std::string("\0x", 2);
    http::Request cut = get("trickle");   // sent, then given up while the reply trickles
    // 0.3 s is well under the trickle's 3 s, so the request has gone out before it is given up.
    cut.total_timeout = 0.3;
    http::Request nothing = get("target");
    nothing.url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/";
    const Case cases[] = {{"connection refused", refused, true, "无法连接服务器（"},
                          {"not http", scheme, true, "请求无效，未发送（"},
                          {"header refused", header, true, "请求无效，未发送（"},
                          {"address refused", address, true, "请求无效，未发送（"},
                          {"given up after sending", cut, false, "连接超时（"},
                          {"closed without a reply", nothing, false, "服务器没有回应（"}};
    // rfind at position 0 is a prefix test: the text must open with the Chinese words. It must
    // also hold the library's own error followed by the closing full-width bracket.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const http::Response res = http::perform(c.request);
        EXPECT_FALSE(res.ok());
        EXPECT_EQ(res.nothing_sent, c.nothing_sent);
        const std::string text = transport_error_text(res);
        EXPECT_EQ(text.rfind(c.words, 0), 0u) << text;
        EXPECT_NE(text.find(res.error + "）"), std::string::npos) << text;
    }

    // An HTTP error status gives text naming the status, and a successful reply gives an empty
    // string.
    EXPECT_EQ(transport_error_text(http::perform(get("missing"))), "服务器返回错误（HTTP 404）");
    EXPECT_EQ(transport_error_text(http::perform(get("target"))), "");
}

TEST(ErrorText, FileErrorsInChinese) {
    const std::pair<std::errc, const char*> cases[] = {
        {std::errc::not_a_directory, "不是文件夹（"},
        {std::errc::no_such_file_or_directory, "文件或文件夹不存在（"},
        {std::errc::permission_denied, "没有权限（"},
        {std::errc::no_space_on_device, "磁盘空间不足（"},
        {std::errc::file_exists, "已有同名的文件或文件夹（"},
        {std::errc::protocol_error, "文件操作失败（"},
    };
    // protocol_error has no words of its own and falls back to the generic text.
    for (const auto& [code, words] : cases) {
        const std::error_code ec = std::make_error_code(code);
        SCOPED_TRACE(ec.message());
        EXPECT_EQ(file_error_text(ec), words + ec.message() + "）");
        // std::errc values are errno values, so the int overload must give the same text.
        EXPECT_EQ(file_error_text(static_cast<int>(code)), file_error_text(ec));
    }
}

TEST_F(HttpTest, RedirectsOnlyWhenAsked) {
    auto r = get("moved");
    // Without follow_redirects, the 302 itself is the result.
    auto plain = http::perform(r);
    EXPECT_EQ(plain.status, 302);
    r.follow_redirects = true;
    auto followed = http::perform(r);
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.body, "here");
}

// A value that holds a line break would end its header and start one of the
// sender's choosing: nothing is sent and the caller gets a failure.
TEST_F(HttpTest, HeadersWithLineBreaksOrNulAreRefusedBeforeAnythingIsSent) {
    // Each entry puts CR, LF or NUL in a value or a name; the NUL entries use explicit lengths so
    // the byte survives.
    const http::Fields refused[] = {
        {{"Cookie", "a=1\r\nX-Injected: yes"}},
        {{"Cookie", "a=1\nX-Injected: yes"}},
        {{"Cookie", "a=1\rX-Injected: yes"}},
        {{"Cookie", std::string("a=1\0X-Injected: yes", 20)}},
        {{"Authorization", "Bearer t"}, {"X-Injected\r\nCookie", "x"}},
        {{std::string("Cookie\0", 7), "a=1"}},
    };
    for (const auto& headers : refused) {
        auto r = get("headers");
        r.headers = headers;
        const auto res = http::perform(r);
        EXPECT_FALSE(res.ok()) << headers.back().first;
        // Failure text must not echo the header content back.
        EXPECT_EQ(res.error.find("X-Injected: yes"), std::string::npos) << res.error;   // values are not repeated
        // A Session must refuse the same requests that http::perform refuses.
        http::Session session;
        EXPECT_FALSE(session.perform(r).ok());
    }
    // Zero here proves that none of the refused requests reached the server.
    EXPECT_EQ(header_requests.load(), 0);

    // Blanks, tabs and other bytes are no line break.
    auto r = get("headers");
    // A tab, blanks and UTF-8 bytes must arrive unchanged.
    r.headers = {{"Cookie", "a=1; b=\t2 \xE5\x90\x8D"}};
    const auto res = http::perform(r);
    ASSERT_TRUE(res.ok()) << res.error;
    EXPECT_EQ(res.body, "Cookie=[a=1; b=\t2 \xE5\x90\x8D];Authorization=-;X-Injected=-;");
}

// A redirect is judged as soon as its headers are in: one off the rule, or
// one hop too many, is refused before its page is read; the page of one that
// is followed counts against a small cap. The whole exchange, hops included,
// keeps one total limit.
TEST_F(HttpTest, RedirectPagesAreJudgedAtTheirHeadersAndCapped) {
    const std::string site = server.base();
    const std::string off_site = "http://localhost:" + std::to_string(server.port()) + "/target";
    struct Case {
        const char* why;
        std::string to;
        std::function<bool(const std::string&, const std::string&)> rule;
        const char* error;
    } cases[] = {
        {"off the rule", off_site, [](const std::string&, const std::string& to) { return to.find("127.0.0.1") != std::string::npos; },
         "refused"},
        {"followed", site + "target", [](const std::string&, const std::string&) { return true; }, "larger than allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        endless_sent = 0;
        // The target is form-escaped into the query, where /endless-hop reads it back as to.
        auto r = get("endless-hop?to=" + http::form_escape(c.to));
        r.read_timeout = 5;
        // With no total limit, only the redirect handling can stop the endless page. Under 2 s and
        // under 8 MiB sent show that it did.
        r.total_timeout = 0;
        r.redirect_allowed = c.rule;
        const auto started = std::chrono::steady_clock::now();
        const auto res = http::perform(r);
        EXPECT_FALSE(res.ok());
        EXPECT_NE(res.error.find(c.error), std::string::npos) << res.error;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
        EXPECT_LT(endless_sent.load(), std::size_t{8} << 20);
    }

    // One hop too many is refused at its headers, its page unread.
    endless_sent = 0;
    std::string chain = site + "endless-hop?to=" + http::form_escape(site + "target");
    // Five /hop redirects wrap one /endless-hop redirect, six in all, which is more than perform
    // follows. The refusal must come at the endless page's headers.
    for (int i = 0; i < 5; ++i) chain = site + "hop?to=" + http::form_escape(chain);
    auto r = get("");
    r.url = chain;
    r.redirect_allowed = [](const std::string&, const std::string&) { return true; };
    const auto res = http::perform(r);
    EXPECT_FALSE(res.ok());
    EXPECT_EQ(res.error, "too many redirects");
    EXPECT_LT(endless_sent.load(), std::size_t{8} << 20);

    // The total limit covers every hop, not each one anew.
    auto slow = get("hop?to=" + http::form_escape(site + "trickle"));
    slow.redirect_allowed = [](const std::string&, const std::string&) { return true; };
    slow.read_timeout = 5;
    // The 0.5 s limit covers the hop and the trickle together; a fresh limit per hop would let
    // this run about 3 s.
    slow.total_timeout = 0.5;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(http::perform(slow).ok());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
}

// An address holding NUL, CR or LF is refused before anything is sent, as a
// header value is: a NUL would cut it short and fetch another path.
TEST_F(HttpTest, AddressesWithLineBreaksOrNulAreRefused) {
    // NUL, CR+LF, LF alone and CR inside the query are each refused.
    for (const std::string& tail : {std::string("\0evil", 5), std::string("\r\nX-Injected: yes"), std::string("\nx"),
                                   std::string("?a=\rb")}) {
        auto r = get("headers" + tail);
        const auto res = http::perform(r);
        EXPECT_FALSE(res.ok());
        EXPECT_EQ(res.error, "address refused: it holds a line break or NUL");
        http::Session session;
        EXPECT_FALSE(session.perform(r).ok());
    }
    EXPECT_EQ(header_requests.load(), 0);
    auto fine = get("headers");
    // Query values are form-encoded, so NUL, CR and LF travel as escapes and the request is
    // allowed.
    fine.query = {{"q", std::string("a\0b\r\n", 5)}};   // form-encoded, so safe
    EXPECT_TRUE(http::perform(fine).ok());
}

// The request head as it arrives on the wire (the test server drops headers
// with empty values when it parses them).
std::string raw_request_head(const http::Request& request) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // If the listener cannot be set up, the head is empty, so the callers' finds fail.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(listener);
        return {};
    }
    std::string head;
    // The thread writes head by reference; it is read only after join.
    std::thread peer([&] {
        const int c = ::accept(listener, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            head.append(buf, static_cast<std::size_t>(n));
        }
        // sizeof counts the literal's terminating NUL, which must not be sent.
        const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        ::send(c, reply, sizeof reply - 1, 0);
        ::close(c);
    });
    http::Request r = request;
    r.url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
    const auto res = http::perform(r);
    peer.join();
    ::close(listener);
    EXPECT_TRUE(res.ok()) << res.error;
    return head;
}

TEST(HttpHeaders, EmptyValuesAreSentAsEmptyHeaders) {
    http::Request r;
    r.headers = {{"Cookie", ""}, {"Authorization", "  "}, {"X-Kept", "v"}};
    const std::string head = raw_request_head(r);
    // An empty value, and one of blanks only, must both go out as the name and a colon with
    // nothing after it.
    EXPECT_NE(head.find("\r\nCookie:\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nAuthorization:\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nX-Kept: v\r\n"), std::string::npos) << head;
}

// A redirect rule sees every hop; the bodies of followed redirects reach
// neither the sink nor the reply callback.
TEST_F(HttpTest, RedirectRuleDecidesEachHopAndOnlyTheFinalReplyCounts) {
    std::vector<std::pair<std::string, std::string>> hops;
    std::string sunk;
    std::vector<long> announced;
    std::string length;
    auto r = get("hop");
    // The rule records each hop and allows only targets on /package.
    r.redirect_allowed = [&](const std::string& from, const std::string& to) {
        hops.emplace_back(from, to);
        return to.find("/package") != std::string::npos;
    };
    r.sink = [&](std::string_view chunk) { sunk += chunk; return true; };
    // on_reply runs once, for the final 200, never for the redirect it passed.
    r.on_reply = [&](long status, const http::Fields& headers) {
        announced.push_back(status);
        for (const auto& [k, v] : headers)
            if (k == "Content-Length") length = v;
        return true;
    };
    auto res = http::perform(r);
    ASSERT_TRUE(res.ok()) << res.error;
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(sunk, std::string(20000, 'p'));
    EXPECT_EQ(announced, std::vector<long>{200});
    EXPECT_EQ(length, "20000");
    ASSERT_EQ(hops.size(), 1u);
    EXPECT_EQ(hops[0].first, server.base() + "hop");
    EXPECT_EQ(hops[0].second, server.base() + "package");

    // Refused: an error, and nothing of the redirect page is handed over.
    hops.clear();
    sunk.clear();
    announced.clear();
    // The localhost target fails the rule. The refused hop's page must reach neither the sink nor
    // on_reply.
    r.url = server.base() + "hop?to=http://localhost:" + std::to_string(server.port()) + "/elsewhere";
    res = http::perform(r);
    EXPECT_FALSE(res.ok());
    EXPECT_EQ(hops.size(), 1u);
    EXPECT_TRUE(sunk.empty());
    EXPECT_TRUE(announced.empty());

    // A redirect loop ends.
    r.url = server.base() + "loop";
    // Every hop is allowed, so only the hop limit can end the loop.
    r.redirect_allowed = [](const std::string&, const std::string&) { return true; };
    EXPECT_FALSE(http::perform(r).ok());
}

TEST_F(HttpTest, ReplyCallbackCanRefuseTheReplyBeforeItsBody) {
    std::string sunk;
    auto r = get("missing");
    r.sink = [&](std::string_view chunk) { sunk += chunk; return true; };
    // Returning false for the 404 refuses the reply before its body. The error then names the
    // status, and the sink stays empty.
    r.on_reply = [](long status, const http::Fields&) { return status >= 200 && status < 300; };
    const auto res = http::perform(r);
    EXPECT_FALSE(res.ok());
    EXPECT_NE(res.error.find("404"), std::string::npos) << res.error;
    EXPECT_TRUE(sunk.empty());
}

TEST_F(HttpTest, FormRawAndMultipartBodies) {
    auto r = get("echo");
    r.method = http::Method::Post;
    r.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    // A space becomes '+', '&' becomes %26, the UTF-8 bytes are percent-encoded, and ~_.- stay as
    // they are.
    r.form = http::Fields{{"a b", "c&d"}, {"名", "~_.-"}};
    EXPECT_EQ(http::perform(r).body, "application/x-www-form-urlencoded|a+b=c%26d&%E5%90%8D=~_.-");

    // With the form cleared the raw body is sent, and the Content-Type from r.headers is still
    // used.
    r.form.reset();
    r.body = R"({"goods_id": [1]})";
    EXPECT_EQ(http::perform(r).body, R"(application/x-www-form-urlencoded|{"goods_id": [1]})");

    auto m = get("echo");
    m.method = http::Method::Post;
    // The echo shows the name, content and filename as file=bytes;a.jpg.
    m.multipart = {{"file", "bytes", "a.jpg", "image/jpeg"}};
    auto res = http::perform(m);
    EXPECT_NE(res.body.find("|file=bytes;a.jpg"), std::string::npos) << res.body;
}

TEST_F(HttpTest, SessionKeepsItsConnectionAndForgetsEachRequest) {
    http::Session session;
    const std::string first = session.perform(get("port")).body;
    // The same source port means the session reused its connection.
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

// The C library's character classes follow the locale; under a single-byte
// one, bytes from 0x80 up are letters there, but never in a form body.
TEST(HttpRules, FormEscapeIgnoresTheLocale) {
    TempDir dir;
    // A Latin-1 locale is built into the temporary folder; without localedef the test is skipped.
    const std::string build = "localedef -i de_DE -f ISO-8859-1 '" + (dir / "de_DE.ISO-8859-1").string() + "' >/dev/null 2>&1";
    if (std::system(build.c_str()) != 0) GTEST_SKIP() << "no localedef to make a single-byte locale";
    const char* old_path = std::getenv("LOCPATH");
    const std::string saved_path = old_path ? old_path : "";
    // LC_CTYPE and LOCPATH are saved so they can be restored for the tests that follow.
    const std::string saved_locale = std::setlocale(LC_CTYPE, nullptr);
    setenv("LOCPATH", dir.path().c_str(), 1);
    const bool switched = std::setlocale(LC_CTYPE, "de_DE.ISO-8859-1") != nullptr;
    if (switched) {
        // High bytes are escaped even though this locale calls them letters; '/' is escaped and
        // '~' is kept.
        EXPECT_EQ(http::form_escape("\xE4\xC4\xDF\xFF \xE6\x81\xA4"), "%E4%C4%DF%FF+%E6%81%A4");
        EXPECT_EQ(http::form_encode({{"\xE4", "T\xE6\x81\xA4 x"}}), "%E4=T%E6%81%A4+x");
        EXPECT_EQ(http::form_escape("AZaz09_.-~/"), "AZaz09_.-~%2F");
    }
    // Everything is restored before any skip, so later tests run under the old locale.
    std::setlocale(LC_CTYPE, saved_locale.c_str());
    if (old_path) setenv("LOCPATH", saved_path.c_str(), 1);
    else unsetenv("LOCPATH");
    if (!switched) GTEST_SKIP() << "the single-byte locale did not load";
}

TEST(HttpRules, OnlyHttpAndHttpsAndRefusals) {
    http::Request r;
    // A file: URL fails and yields no body; only http and https are fetched.
    r.url = "file:///etc/passwd";
    auto res = http::perform(r);
    EXPECT_FALSE(res.ok());
    EXPECT_TRUE(res.body.empty());

    r.url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
    EXPECT_FALSE(http::perform(r).ok());
}

}  // namespace

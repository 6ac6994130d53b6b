#pragma once
// A cpp-httplib server on 127.0.0.1 with a free port, for tests that need a
// peer with odd behaviour (HTML bodies, stalls, 500s).
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

class TestServer {
public:
    TestServer() = default;
    ~TestServer() { stop(); }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    httplib::Server& server() { return server_; }

    // Binds a free port and serves on a thread; returns once it accepts.
    int start() {
        // Plain SO_REUSEADDR: the library's default SO_REUSEPORT would let two
        // servers share one port without notice.
        server_.set_socket_options([this](socket_t sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
            listening_ = sock;
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        // A longer queue than the library's five, for clients that connect
        // many at once (a dropped connection is retried only after a second).
        ::listen(listening_, SOMAXCONN);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return port_;
    }

    void stop() {
        if (!thread_.joinable()) return;
        while (!server_.is_running()) std::this_thread::yield();
        server_.stop();
        thread_.join();
    }

    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    socket_t listening_ = INVALID_SOCKET;
};

// A port on which nothing listens (bound once, then closed).
int closed_port();

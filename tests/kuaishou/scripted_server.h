#pragma once
// A local stand-in for the open platform, the seller web and the service:
// every request is recorded, and replies come from a script (the last reply
// repeats once the script runs out).
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings_fixture.h"
#include "store/settings.h"
#include "test_server.h"

struct Recorded {
    std::string method;
    std::string path;
    std::string target;   // path and query as sent
    httplib::Headers headers;
    httplib::Params params;
    httplib::MultipartFormDataMap files;
    std::string body;
    std::chrono::steady_clock::time_point at;
};

struct Reply {
    int status = 200;
    std::string body;
    std::string type = "application/json";
};

class ScriptedServer {
public:
    ScriptedServer() {
        const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mu_);
            requests_.push_back({req.method, req.path, req.target, req.headers, req.params, req.files, req.body,
                                 std::chrono::steady_clock::now()});
            Reply r = script_.empty() ? Reply{404, "{}"} : script_.front();
            if (script_.size() > 1) script_.pop_front();
            res.status = r.status;
            res.set_content(r.body, r.type);
        };
        server_.server().Get(".*", handler);
        server_.server().Post(".*", handler);
        server_.start();
    }

    void script(std::vector<Reply> replies) {
        std::lock_guard lock(mu_);
        script_.assign(replies.begin(), replies.end());
    }
    std::vector<Recorded> requests() {
        std::lock_guard lock(mu_);
        return requests_;
    }
    std::string base() const { return server_.base(); }

    // Settings pointing the service, the open platform and the seller web here.
    void install_settings() {
        auto values = test_settings(base());
        values["ks_open_api"] = base();
        values["ks_seller_api"] = base();
        ASSERT_TRUE(Settings::install(values).ok());
    }

private:
    TestServer server_;
    std::mutex mu_;
    std::deque<Reply> script_;
    std::vector<Recorded> requests_;
};

inline double seconds_between(const Recorded& a, const Recorded& b) {
    return std::chrono::duration<double>(b.at - a.at).count();
}

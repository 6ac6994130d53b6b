/*
 * Runs a local HTTP server that keeps a points balance (index 0) and a diamonds balance (index 1)
 * behind one mutex and answers the program's parse, balance query, charge report, top-up, save and
 * profile calls. Tests set how the next charge report of a unit goes with next_report. report then
 * answers, applies late or drops it, while a refusal is carried out by the balance query that
 * comes before the report. The accessors read the balances, taken totals and report amounts under
 * the same lock.
 */
#include "balance_service.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "payload_packing.h"

namespace balance_test {
namespace {

using json = nlohmann::ordered_json;

void reply(httplib::Response& res, const json& body) { res.set_content(body.dump(), "application/json"); }

// Maps "score" to 0 (points) and any other path, such as "score1", to 1 (diamonds).
std::size_t unit_of(const std::string& path) { return path == "score" ? 0 : 1; }

}  // namespace

BalanceService::BalanceService(std::int64_t points, std::int64_t diamonds) : balance_{points, diamonds} { listen(0); }

// Late reports are waited for before the server stops, so a held ApplyLate handler finishes
// applying its amount.
BalanceService::~BalanceService() {
    wait_for_late_reports();
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
}

// Port 0 binds any free port and records it in port_, which base() and restart() then use.
// SO_REUSEADDR lets restart() bind the same port again right after a stop.
void BalanceService::listen(int port) {
    server_ = std::make_unique<httplib::Server>();
    server_->set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
    });
    routes(*server_);
    if (port == 0) port_ = server_->bind_to_any_port("127.0.0.1");
    else server_->bind_to_port("127.0.0.1", port);
    // The wait below returns only once the server accepts, so base() can be used right away.
    thread_ = std::thread([s = server_.get()] { s->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// restart() rebinds port_, so it needs a first listen(0) to have recorded one.
void BalanceService::restart() {
    if (thread_.joinable()) thread_.join();   // the refusal stopped it
    listen(port_);
}

void BalanceService::routes(httplib::Server& s) {
    // The payload is built once and copied into the handler. Each parse answer keys it by the
    // first goods_id of the body, so id 11 gives data "11".
    const std::string payload = standin::pack_detail({{"goods", {{"goods_name", "短袖"}}}}, false);
    s.Post("/api/api/pddJx", [payload](const httplib::Request& req, httplib::Response& res) {
        const auto id = json::parse(req.body)["goods_id"][0].get<std::int64_t>();
        json data = json::object();
        data[std::to_string(id)] = payload;
        reply(res, {{"code", "0"}, {"data", data}});
    });
    // Registers /check, /score, /charge for unit 0 and /check1, /score1, /charge1 for unit 1.
    for (const std::string path : {"score", "score1"}) {
        const std::size_t u = unit_of(path);
        s.Get("/api/user/check" + std::string(u ? "1" : ""), [this, u](const httplib::Request&, httplib::Response& res) {
            std::int64_t figure;
            bool refuse;
            {
                std::lock_guard lock(mu_);
                figure = balance_[u];
                // The refusal flag is cleared as it is read, so only one query triggers it.
                refuse = refuse_next_[u];
                refuse_next_[u] = false;
            }
            if (refuse) {
                // The report that follows this query finds nothing listening.
                std::thread([s = server_.get()] { s->stop(); }).detach();
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
            reply(res, {{"code", "0"}, {"data", figure}});
        });
        s.Get("/api/user/" + path, [this, path](const httplib::Request& req, httplib::Response& res) {
            report(path, req, res);
        });
        s.Post("/api/user/charge" + std::string(u ? "1" : ""), [this, u](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mu_);
            // Each top-up adds 100, so points 100 become 200 and the new figure is answered.
            balance_[u] += 100;
            reply(res, {{"code", "0"}, {"data", balance_[u]}});
        });
    }
    s.Post("/api/user/uploadSave", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mu_);
        // The save lowers only points, by the "score" parameter.
        balance_[0] -= std::stoll(req.get_param_value("score"));
        reply(res, {{"code", "0"}, {"message", "ok"}});
    });
    s.Get("/api/user/profile", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mu_);
        reply(res, {{"code", "0"},
                    {"data",
                     {{"data",
                       {{"score", std::to_string(balance_[0])},
                        {"coin", std::to_string(balance_[1])},
                        {"phone", "13800000000"}}}}}});
    });
}

void BalanceService::report(const std::string& path, const httplib::Request& req, httplib::Response& res) {
    const std::size_t u = unit_of(path);
    // std::stoll throws if the "score" parameter is missing or not numeric.
    const std::int64_t amount = std::stoll(req.get_param_value("score"));
    Then then;
    {
        std::lock_guard lock(mu_);
        then = next_[u];
        // next_ falls back to Answer as it is read, so each next_report setting covers one report
        // only.
        next_[u] = Then::Answer;
        // The amount is recorded even when it is dropped unapplied, so reports() counts every
        // arrival.
        reports_[u].push_back(amount);
        if (then == Then::Answer) {
            balance_[u] -= amount;
            taken_[u] += amount;
        }
    }
    const std::string ok = json({{"code", "0"}, {"data", 0}}).dump();
    switch (then) {
    case Then::Answer:
    case Then::Refuse: res.set_content(ok, "application/json"); break;
    case Then::ApplyLate: {
        ++late_;
        // The sleep runs outside the lock so queries still answer meanwhile. With balance 100 and
        // amount 20, the balance reads 80 only after 2.5 seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        {
            std::lock_guard lock(mu_);
            balance_[u] -= amount;
            taken_[u] += amount;
        }
        --late_;
        res.set_content(ok, "application/json");
        break;
    }
    case Then::DropUnapplied:
        res.set_content_provider(ok.size(), "application/json",
                                 [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
        break;
    }
}

void BalanceService::next_report(const std::string& path, Then then) {
    std::lock_guard lock(mu_);
    // Refuse goes into its own flag because the balance query before the report acts on it, not
    // report().
    if (then == Then::Refuse) refuse_next_[unit_of(path)] = true;
    else next_[unit_of(path)] = then;
}

void BalanceService::wait_for_late_reports() {
    // A report only counts as held once it arrived; give it that moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    while (late_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void BalanceService::move_elsewhere(bool points, std::int64_t change) {
    std::lock_guard lock(mu_);
    balance_[points ? 0 : 1] += change;
}

std::int64_t BalanceService::points() {
    std::lock_guard lock(mu_);
    return balance_[0];
}
std::int64_t BalanceService::diamonds() {
    std::lock_guard lock(mu_);
    return balance_[1];
}
std::int64_t BalanceService::taken_points() {
    std::lock_guard lock(mu_);
    return taken_[0];
}
std::int64_t BalanceService::taken_diamonds() {
    std::lock_guard lock(mu_);
    return taken_[1];
}
std::vector<std::int64_t> BalanceService::reports(const std::string& path) {
    std::lock_guard lock(mu_);
    // Returns a copy, taken under the lock.
    return reports_[unit_of(path)];
}

}  // namespace balance_test

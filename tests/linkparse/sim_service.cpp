/*
 * Runs a local HTTP server on a loopback port, on its own thread, that keeps a points and a
 * diamonds balance and answers the program's balance, charge, top-up, upload and profile routes.
 * Every route that changes a balance goes through move, which takes the one-shot fate armed by
 * next, decides under mu_ whether the change is applied now, later or not at all, and then sets a
 * reply or drops the connection. Held changes wait in held_ until apply_due applies them, either
 * when tick sees the test clock reach their time or just before the next balance-moving request.
 * reset must set a clock before any balance-moving request, since move and apply_due call clock_
 * without checking it.
 */
#include "sim_service.h"

#include <chrono>

#include <nlohmann/json.hpp>

namespace money_sim {
namespace {

using json = nlohmann::ordered_json;

// The amount each top-up adds to the balance of its unit.
constexpr std::int64_t kCard = 100;

// Announces one byte of content and then fails on the first write, so the server abandons the
// connection and the client sees it drop with no reply.
void drop(httplib::Response& res) {
    res.set_content_provider(1, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
}

}  // namespace

// Values outside the enumerators fall through the switch to "?".
const char* fate_name(Fate fate) {
    switch (fate) {
    case Fate::Answer: return "answer";
    case Fate::AnswerZero: return "answer-code-0";
    case Fate::Refuse: return "refuse";
    case Fate::LostBefore: return "lost-before";
    case Fate::LostAfter: return "lost-after";
    case Fate::Late: return "late";
    case Fate::LateAtNext: return "late-at-next";
    case Fate::Error500: return "500";
    case Fate::Kill: return "kill";
    case Fate::PowerCut: return "power-cut";
    }
    return "?";
}

// Routes are registered before listening starts, so every handler exists when the first request
// can arrive; the port is whatever loopback port was free, kept for base().
SimService::SimService() {
    routes();
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stop makes listen_after_bind return on the server thread, so join does not block.
SimService::~SimService() {
    server_.stop();
    thread_.join();
}

// applied_ and late_ms_ are not cleared here; they only matter after next arms Kill, PowerCut or
// Late, and next sets them at the same time.
void SimService::reset(std::int64_t points, std::int64_t diamonds, std::function<std::int64_t()> clock,
                       std::int64_t limit_ms) {
    std::lock_guard lock(mu_);
    clock_ = std::move(clock);
    limit_ms_ = limit_ms;
    balance_[0] = points;
    balance_[1] = diamonds;
    links_[0] = links_[1] = down_ = 0;
    moving_ = 0;
    fate_ = Fate::Answer;
    held_.clear();
    crash_.reset();
}

// The fate is consumed by exactly one balance-moving request, which puts it back to Answer; arming
// twice before a request keeps only the last call.
void SimService::next(Fate fate, bool applied, std::int64_t late_ms) {
    std::lock_guard lock(mu_);
    fate_ = fate;
    applied_ = applied;
    late_ms_ = late_ms;
}

// Caller holds mu_. The tallies count amounts taken: a score of 30 arrives as change -30, so
// links_ grows by 30; a non-link points decrease (an upload) grows down_ the same way, and top-ups
// change only the balance.
void SimService::apply(Unit unit, std::int64_t change, bool link) {
    balance_[unit] += change;
    if (link) links_[unit] -= change;
    else if (unit == Points && change < 0) down_ -= change;
}

// Caller holds mu_. erase_if keeps held_ in arrival order, so due changes are applied oldest
// first; e.g. a change held for the next request that arrived at 1000 with limit_ms_ 500 is
// applied by tick once the clock reads 1499.
void SimService::apply_due(bool next_request) {
    const std::int64_t now = clock_();
    std::erase_if(held_, [&](const Held& h) {
        // One held for the next request is applied by its limit at the latest.
        const bool due = h.due >= 0 ? h.due <= now : next_request || now >= h.arrived + limit_ms_ - 1;
        if (!due) return false;
        apply(h.unit, h.change, h.link);
        return true;
    });
}

// Skips when no clock has been set yet, so ticking before reset does nothing.
void SimService::tick() {
    std::lock_guard lock(mu_);
    if (clock_) apply_due(false);
}

// The reply is set after the lock is released, so on_kill can call other locking methods of the
// service without deadlock.
bool SimService::move(Unit unit, std::int64_t change, bool link, httplib::Response& res, const std::string& ok_body) {
    Fate fate;
    bool applied;
    {
        std::lock_guard lock(mu_);
        // Changes held for the next request land before this one is counted or applied.
        apply_due(true);
        // Counts every balance-moving request that arrives, whatever its fate; it is never
        // decremented.
        ++moving_;
        fate = fate_;
        applied = applied_;
        fate_ = Fate::Answer;
        switch (fate) {
        case Fate::Refuse:
        case Fate::LostBefore: break;
        // Due is the arrival time plus late_ms_, so tick applies the change once the test clock
        // gets there.
        case Fate::Late: held_.push_back({unit, change, link, clock_() + late_ms_, clock_()}); break;
        case Fate::LateAtNext: held_.push_back({unit, change, link, -1, clock_()}); break;
        case Fate::Kill:
        case Fate::PowerCut:
            if (applied) apply(unit, change, link);
            crash_ = fate;
            break;
        default: apply(unit, change, link); break;
        }
    }
    // Runs after the change has been applied or skipped, as applied chose, and before the
    // connection is dropped.
    if (fate == Fate::Kill && on_kill) on_kill();
    switch (fate) {
    case Fate::Answer: res.set_content(ok_body, "application/json"); return true;
    case Fate::AnswerZero: {
        // Keeps every field of the normal reply and swaps only the string code "0" for the number
        // 0.
        json body = json::parse(ok_body);
        body["code"] = 0;
        res.set_content(body.dump(), "application/json");
        return true;
    }
    case Fate::Refuse: res.set_content(json({{"code", "1"}, {"message", "refused"}}).dump(), "application/json"); return true;
    case Fate::Error500:
        res.status = 500;
        res.set_content(json({{"code", "500"}, {"message", "server error"}}).dump(), "application/json");
        return true;
    // Reached for LostBefore, LostAfter, Late, LateAtNext, Kill and PowerCut, which all end in a
    // dropped connection.
    default: drop(res); return false;
    }
}

// Each per-unit route is registered twice: points with no suffix, diamonds with "1" appended (e.g.
// /api/user/check1).
void SimService::routes() {
    auto reply = [](httplib::Response& res, const json& body) { res.set_content(body.dump(), "application/json"); };
    for (const Unit u : {Points, Diamonds}) {
        const std::string one = u == Points ? "" : "1";
        server_.Get("/api/user/check" + one, [this, u, reply](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mu_);
            reply(res, {{"code", "0"}, {"data", balance_[u]}});
        });
        server_.Get("/api/user/score" + one, [this, u](const httplib::Request& req, httplib::Response& res) {
            // A link charge: the score parameter is taken from the unit's balance and counted in
            // links_.
            move(u, -std::stoll(req.get_param_value("score")), true, res, json({{"code", "0"}, {"data", 0}}).dump());
        });
        server_.Post("/api/user/charge" + one, [this, u](const httplib::Request&, httplib::Response& res) {
            std::int64_t after;
            {
                std::lock_guard lock(mu_);
                // E.g. a balance of 50 gives data 150; changes that move applies afterwards, held
                // ones included, are not part of this figure.
                after = balance_[u] + kCard;   // what the reply says when applied at once
            }
            move(u, kCard, false, res, json({{"code", "0"}, {"data", after}}).dump());
        });
    }
    // A points decrease that is not a link, so it is counted in down_.
    server_.Post("/api/user/uploadSave", [this](const httplib::Request& req, httplib::Response& res) {
        move(Points, -std::stoll(req.get_param_value("score")), false, res,
             json({{"code", "0"}, {"message", "ok"}}).dump());
    });
    // Reports both balances as strings nested under data.data; no fate is consumed and nothing
    // moves.
    server_.Get("/api/user/profile", [this, reply](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mu_);
        reply(res, {{"code", "0"},
                    {"data",
                     {{"data",
                       {{"score", std::to_string(balance_[0])},
                        {"coin", std::to_string(balance_[1])},
                        {"phone", "13800000000"}}}}}});
    });
}

// Changes only the balance: no fate is consumed, nothing held is applied and neither tally moves.
void SimService::move_elsewhere(Unit unit, std::int64_t change) {
    std::lock_guard lock(mu_);
    balance_[unit] += change;
}

// A crash is reported once; a second call gets nothing until another Kill or PowerCut arrives.
std::optional<Fate> SimService::take_crash() {
    std::lock_guard lock(mu_);
    auto out = crash_;
    crash_.reset();
    return out;
}

std::int64_t SimService::balance(Unit unit) {
    std::lock_guard lock(mu_);
    return balance_[unit];
}
// Held link charges count here only once they have been applied.
std::int64_t SimService::taken_by_links(Unit unit) {
    std::lock_guard lock(mu_);
    return links_[unit];
}
std::int64_t SimService::taken_by_down() {
    std::lock_guard lock(mu_);
    return down_;
}
std::size_t SimService::requests_moving() {
    std::lock_guard lock(mu_);
    return moving_;
}

}  // namespace money_sim

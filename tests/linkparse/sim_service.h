#pragma once
// The service of the money simulation: real points and diamonds balances,
// both balance queries, both link charge reports, the "下载" charge, both
// top-ups and the profile, on a clock the test moves. Each request that moves
// a balance meets the fate the schedule gave it.
#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace money_sim {

enum class Fate {
    Answer,       // applied and answered
    AnswerZero,   // applied, answered with the code as the number 0
    Refuse,       // not applied, answered with a refusal
    LostBefore,   // the connection drops, nothing applied
    LostAfter,    // applied, the connection drops
    Late,         // held and applied later (within its limit), the connection drops
    LateAtNext,   // held and applied just before the next request moving a balance
    Error500,     // applied, answered HTTP 500 in the service's form
    Kill,         // the program is killed while it waits (applied or not)
    PowerCut,     // the power goes while it waits (applied or not)
};
const char* fate_name(Fate fate);

enum Unit { Points = 0, Diamonds = 1 };

class SimService {
public:
    SimService();
    ~SimService();
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

    // A fresh account for a schedule.
    void reset(std::int64_t points, std::int64_t diamonds, std::function<std::int64_t()> clock,
               std::int64_t limit_ms);
    // The fate of the next request that moves a balance; applied: for Kill
    // and PowerCut, whether the service acted first. late_ms: for Late.
    void next(Fate fate, bool applied = true, std::int64_t late_ms = 0);
    // Called when the test clock moves: held requests due by now are applied.
    void tick();
    // A move the program does not make (another device, the web).
    void move_elsewhere(Unit unit, std::int64_t change);
    // The program died while a request was out: Kill or PowerCut, once.
    std::optional<Fate> take_crash();
    // Runs at the moment a Kill arrives (the test copies the store there).
    std::function<void()> on_kill;

    std::int64_t balance(Unit unit);
    std::int64_t taken_by_links(Unit unit);
    std::int64_t taken_by_down();
    std::size_t requests_moving();

private:
    struct Held {
        Unit unit;
        std::int64_t change;
        bool link;
        std::int64_t due;   // -1: at the next request
        std::int64_t arrived;
    };
    void routes();
    // Runs a request that moves a balance; false: the connection is dropped.
    bool move(Unit unit, std::int64_t change, bool link, httplib::Response& res, const std::string& ok_body);
    void apply(Unit unit, std::int64_t change, bool link);
    void apply_due(bool next_request);

    std::mutex mu_;
    std::function<std::int64_t()> clock_;
    std::int64_t limit_ms_ = 0;
    std::int64_t balance_[2] = {0, 0};
    std::int64_t links_[2] = {0, 0};
    std::int64_t down_ = 0;
    std::size_t moving_ = 0;
    Fate fate_ = Fate::Answer;
    bool applied_ = true;
    std::int64_t late_ms_ = 0;
    std::vector<Held> held_;
    std::optional<Fate> crash_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace money_sim

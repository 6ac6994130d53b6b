#pragma once
// An in-test service that keeps real points and diamonds balances: the
// Pinduoduo parse call, both balance queries, both link charge reports, the
// "下载" charge, both top-ups and the profile. A link charge report can be
// answered, applied after the client gave up, dropped before it is applied,
// or refused at the connection.
#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace balance_test {

enum class Then {
    Answer,        // applies it and answers at once
    ApplyLate,     // holds it past the client's read time-out, then applies it
    DropUnapplied, // drops the connection without applying it
    Refuse,        // the service stops listening before the report connects
};

class BalanceService {
public:
    BalanceService(std::int64_t points, std::int64_t diamonds);
    ~BalanceService();

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    // How the next link charge report of the unit ("score" or "score1") goes.
    void next_report(const std::string& path, Then then);
    // Listens again on the same port after a refusal.
    void restart();
    // Waits until every report held for a late apply has been applied.
    void wait_for_late_reports();
    // A move the program does not make (another device, the web).
    void move_elsewhere(bool points, std::int64_t change);

    std::int64_t points();
    std::int64_t diamonds();
    // What link charge reports took, per unit.
    std::int64_t taken_points();
    std::int64_t taken_diamonds();
    // Amounts of the link charge reports that arrived, per unit.
    std::vector<std::int64_t> reports(const std::string& path);

private:
    void listen(int port);
    void routes(httplib::Server& s);
    void report(const std::string& path, const httplib::Request& req, httplib::Response& res);

    std::mutex mu_;
    std::int64_t balance_[2];
    std::int64_t taken_[2] = {0, 0};
    std::vector<std::int64_t> reports_[2];
    Then next_[2] = {Then::Answer, Then::Answer};
    bool refuse_next_[2] = {false, false};
    std::atomic<int> late_{0};
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace balance_test

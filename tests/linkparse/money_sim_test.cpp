// The money simulation (money_sim.h): the faults reported before as fixed
// schedules, then generated ones. CI runs a bounded number of seeds; a
// longer run takes a range, CATALOGDESK_SIM_SEEDS=first-last, and a failing
// seed is printed so that it replays alone (CATALOGDESK_SIM_SEEDS=n-n).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "money_sim.h"
#include "store/sqlite_cache.h"

using namespace money_sim;

namespace {

constexpr std::int64_t kLimit = 60'000;   // the requests' total limit, ms

SimService& service() {
    static SimService* s = [] {
        // The store's syncs cost nothing on a file system in memory.
        std::error_code ec;
        if (std::filesystem::is_directory("/dev/shm", ec)) setenv("TMPDIR", "/dev/shm", 0);
        // Every operation on a connection of its own, closed when it ends, so
        // the store's files can be put back as a kill or a power cut leaves them.
        SQLiteCache::close_all_connections();
        return new SimService;
    }();
    return *s;
}

std::string run_quietly(const Schedule& schedule, std::int64_t limit = kLimit) {
    testing::internal::CaptureStdout();
    const std::string verdict = run(service(), schedule, limit);
    const std::string printed = testing::internal::GetCapturedStdout();
    if (!verdict.empty() && std::getenv("CATALOGDESK_SIM_VERBOSE")) std::cout << printed;
    return verdict;
}

TEST(MoneySimulation, TheFaultsReportedBeforeHold) {
    using S = Step;
    struct Case {
        const char* name;
        Schedule schedule;
        std::int64_t limit = kLimit;
    };
    const Case cases[] = {
        {"a late report lands inside a top-up",
         {{S::Links, Points, 2, Fate::LateAtNext}, {S::Topup, Points, 0, Fate::Answer}, {S::Links, Points, 3}}},
        {"a 下载 of unknown outcome beside a report never applied",
         {{S::Links, Points, 2, Fate::LostBefore}, {S::Down, Points, 4, Fate::LostAfter}, {S::Links, Points, 3}}},
        {"a 下载 killed after the service took it beside a report never applied",
         {{S::Links, Points, 2, Fate::LostBefore}, {S::Down, Points, 4, Fate::Kill, true}, {S::Links, Points, 3}}},
        {"a report applied and answered 500", {{S::Links, Points, 2, Fate::Error500}, {S::Links, Points, 3}}},
        {"a report answered with the code 0 as a number", {{S::Links, Diamonds, 3, Fate::AnswerZero}}},
        {"a power cut just after a link run was charged",
         {{S::Links, Points, 40, Fate::PowerCut, true}, {S::Links, Points, 0}}},
        {"a power cut just after 下载", {{S::Down, Points, 29, Fate::PowerCut, true}, {S::DownAgain, Points}}},
        {"a report never applied, the limit above a day",
         {{S::Links, Points, 2, Fate::LostBefore}, {S::Wait, Points, 24LL * 60 * 60 * 1000 + 60'000}, {S::Restart}},
         30LL * 60 * 60 * 1000},
        // Issue 23's table, over the service: what comes between a lost report and the next settlement.
        {"nothing, applied late", {{S::Links, Points, 2, Fate::Late, true, 2500}, {S::Links, Points, 3}}},
        {"a 下载 of the same amount, never applied",
         {{S::Links, Points, 2, Fate::LostBefore}, {S::Down, Points, 4}, {S::Links, Points, 3}}},
        {"a 下载 of another amount, applied late",
         {{S::Links, Points, 2, Fate::Late, true, 2500}, {S::Down, Points, 3}, {S::Links, Points, 3}}},
        {"a top-up, then a 下载 back to the figure before, applied late",
         {{S::Links, Points, 2, Fate::Late, true, 2500}, {S::Topup, Points}, {S::Down, Points, 6}, {S::Links, Points, 3}}},
        {"a top-up, never applied", {{S::Links, Points, 2, Fate::LostBefore}, {S::Topup, Points}, {S::Links, Points, 3}}},
        {"a move elsewhere, applied late",
         {{S::Links, Points, 2, Fate::Late, true, 2500}, {S::Elsewhere, Points, 100003}, {S::Links, Points, 3}}},
        {"a move elsewhere, never applied",
         {{S::Links, Points, 2, Fate::LostBefore}, {S::Elsewhere, Points, 100003}, {S::Links, Points, 3}}},
        {"a top-up lost after the card was taken",
         {{S::Links, Diamonds, 2, Fate::LostAfter}, {S::Topup, Diamonds, 0, Fate::LostAfter}, {S::Links, Diamonds, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + describe(c.schedule));
        EXPECT_EQ(run_quietly(c.schedule, c.limit), "");
    }
}

TEST(MoneySimulation, GeneratedSchedulesHold) {
    std::uint64_t first = 1, last = 80;
    if (const char* range = std::getenv("CATALOGDESK_SIM_SEEDS")) {
        const std::string r = range;
        const auto dash = r.find('-');
        first = std::stoull(r.substr(0, dash));
        last = dash == std::string::npos ? first : std::stoull(r.substr(dash + 1));
    }
    const auto start = std::chrono::steady_clock::now();
    int failed = 0;
    for (std::uint64_t seed = first; seed <= last && failed < 5; ++seed) {
        const Schedule schedule = generate(seed, kLimit);
        const std::string verdict = run_quietly(schedule);
        if (!verdict.empty()) {
            ++failed;
            ADD_FAILURE() << "seed " << seed << " (CATALOGDESK_SIM_SEEDS=" << seed << "-" << seed << "): " << verdict
                          << "\n  " << describe(schedule);
        }
    }
    std::cout << "seeds " << first << "-" << last << " in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
              << " ms\n";
}

}  // namespace

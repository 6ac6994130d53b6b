#pragma once
// The money simulation: schedules of link reports, "下载" charges, top-ups
// and moves from elsewhere over both balances, each request meeting a fate
// (answered, lost before or after it is applied, applied late, answered 500
// after applying, the program killed or the power cut while it waits),
// settled past every limit and a day on the test clock, then checked: the
// service never takes more than is owed for links (exactly that without a
// move from elsewhere), "下载" never more than 10 points a goods queued, and
// after a restart the user row holds the service's balances.
#include <cstdint>
#include <string>
#include <vector>

#include "sim_service.h"

namespace money_sim {

struct Step {
    enum Op { Links, Down, DownAgain, Topup, Elsewhere, Wait, Restart, Cut } op;
    Unit unit = Points;
    std::int64_t n = 0;      // links or goods; the change elsewhere; ms to wait
    Fate fate = Fate::Answer;
    bool applied = true;     // Kill, PowerCut: the service acted first
    std::int64_t late_ms = 0;
};
using Schedule = std::vector<Step>;

std::string describe(const Schedule& schedule);
Schedule generate(std::uint64_t seed, std::int64_t limit_ms);

// Runs the schedule in a fresh folder against the service; the empty text
// when every check holds, else what failed.
std::string run(SimService& service, const Schedule& schedule, std::int64_t limit_ms);

}  // namespace money_sim

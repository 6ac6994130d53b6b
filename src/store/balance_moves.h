#pragma once
// The one owner of the program's own moves of the service's balances: the
// "下载" charge, the top-ups and the link charge reports all go through here,
// and so does every write of a service figure into the local mirror. A link
// charge report whose reply is lost stays "in doubt" with the balance read
// just before it; the known moves made afterwards are kept with it, so that
// the balance read later tells whether the service took it, also after a
// restart. The requests themselves are the callers': this file only orders
// them and keeps the record.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "store/sqlite_cache.h"

namespace balance_moves {

enum class Unit { Points, Diamonds };
// The user row's column of the unit: "score" or "coin".
const char* column(Unit unit);

// Unix milliseconds; tests put in a clock of their own (empty: the real one).
std::int64_t now_ms();
void set_clock_for_tests(std::function<std::int64_t()> clock);

// Reads the service's figure of a unit; nullopt when it cannot be read.
using ReadBalance = std::function<std::optional<std::int64_t>()>;

// A move of a balance by this program, from just before its request goes out
// until its outcome is known. While one is under way no report reads its
// balance before; it starts only once such a read is over.
class Move {
public:
    explicit Move(Unit unit);
    ~Move();
    Move(const Move&) = delete;
    Move& operator=(const Move&) = delete;
    // True when a link report of the unit is in doubt, so that the move is
    // worth its figures (a top-up then reads the balance before it).
    bool tracked(SQLiteCache& db, std::int64_t user_id) const;
    // The service accepted the move: its balance changed by `change`.
    void accepted(SQLiteCache& db, std::int64_t user_id, std::int64_t change);

private:
    Unit unit_;
    bool ended_ = false;
};

// A link charge report: the amount leaves pending for a report in doubt,
// with the service's balance read while no other move of the unit is under
// way. nullopt: nothing may be sent (balance unreadable, store failure).
struct Report {
    std::int64_t id = 0;
    std::int64_t amount = 0;
};
std::optional<Report> begin_report(SQLiteCache& db, const std::string& shop, Unit unit, std::int64_t user_id,
                                   std::int64_t amount, const ReadBalance& read);
enum class Outcome {
    Accepted,   // the service said it took it
    Refused,    // the service answered that it did not
    NotSent,    // the request certainly did not leave
    Lost,       // no readable reply: stays in doubt
};
// False when the store could not record the outcome (the report stays in doubt).
bool end_report(SQLiteCache& db, const std::string& shop, Unit unit, std::int64_t user_id, const Report& report,
                Outcome outcome);

// What the balance says of the reports in doubt, given the moves recorded
// with them. The first report's balance before plus the known moves since
// it, less the balance now, is what the service took of them: all of them
// at once; part (a sum of some of them, the rest not taken) or none only
// once the last was sent longer ago than the grace; anything else decides
// nothing. A report still undecided a day after it was sent counts as taken.
struct Judgement {
    std::vector<std::int64_t> ids;   // the reports decided
    std::int64_t taken = 0;          // of their amounts
    std::int64_t back = 0;           // to pending
};
inline constexpr std::int64_t kTakenAfterMs = 24LL * 60 * 60 * 1000;
Judgement judge(const std::vector<SQLiteCache::BalanceMove>& moves, std::optional<std::int64_t> balance_now,
                std::int64_t now_ms, double grace_seconds);

// Reads the balance while no move of the unit is under way and decides the
// reports in doubt by it. Yields the amount taken, or nullopt when the store
// failed to record the decision.
std::optional<std::int64_t> decide_reports(SQLiteCache& db, const std::string& shop, Unit unit, std::int64_t user_id,
                                           const ReadBalance& read, double grace_seconds);

// Reads service figures with `fetch` and hands them to `commit` (which writes
// the mirror and the header), only when no move of the units started or ended
// in between; else reads again (a few times, then commits the last read). The
// commits of all callers come one after another, in the order of their reads.
// Exceptions of either function reach the caller.
void write_figures(std::initializer_list<Unit> units, const std::function<void()>& fetch,
                   const std::function<void()>& commit);

}  // namespace balance_moves

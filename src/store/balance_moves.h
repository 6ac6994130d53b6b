#pragma once
// The one owner of the program's moves of the service's balances: the link
// charge reports, the "下载" charge and the top-ups, and every write of a
// service figure into the local mirror. The requests are the callers'; this
// file orders them, keeps their record (table balance_log) and decides, from
// the service's balance, the reports whose reply was lost.
//
// What is on the disk at each step of a move:
// 1. Before its request leaves: its row, outcome unknown, with its change of
//    the balance where known and the balance read just before it (always for
//    a report, else whenever the record holds an unknown outcome). The row's
//    transaction is synced to the disk, and with it everything the store
//    committed before: the links' status and the pending amount a report
//    moves out of jx_charge, the queue rows of a "下载" (same transaction).
//    One sync per request; nothing else syncs.
// 2. When the reply is read: done, or not done (a report's amount goes back
//    to pending), with the local balance lowered by a report taken. Not
//    synced: lost in a power cut, the row is unknown again and is decided
//    like a lost reply; a kill after step 1 leaves the same.
// 3. A lost reply, a kill or a power cut leaves the row unknown. A report is
//    decided by a later balance read only when every story that explains the
//    figures recorded since (each unknown outcome done or not, and where a
//    late one landed among the reads) gives the same amount taken and none
//    has a report still to land; "not taken" therefore needs its time limit
//    to have passed. Undecided, it is printed at every settlement, holds
//    nothing back, and counts as taken 24 hours and its limit after it left,
//    so the user is never charged twice.
// 4. Rows that tell nothing more are dropped; with no unknown left the
//    record is empty.
//
// Within the process, moves of a unit take turns: a balance read never
// overlaps a request of the unit. A "下载" or top-up waits until no unknown
// move of the unit can still land, and a report until no unknown "下载" or
// top-up can: the amount a card adds is unknown, and a late move landing
// beside another unknown one could explain the balance either way.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "common/http.h"
#include "store/server_result.h"
#include "store/sqlite_cache.h"

namespace balance_moves {

enum class Unit { Points, Diamonds };
// The user row's column of the unit: "score" or "coin".
const char* column(Unit unit);

// States of a row of the record.
enum State { Unknown = 0, Done = 1, NotDone = 2, Settled = 3 /* a report decided; where it landed unknown */ };

// Unix milliseconds; tests put in a clock of their own (empty: the real one)
// and, optionally, how a wait passes on it.
std::int64_t now_ms();
void set_clock_for_tests(std::function<std::int64_t()> clock, std::function<void(std::int64_t ms)> sleep = {});

// Reads the service's figure of a unit; nullopt when it cannot be read.
using ReadBalance = std::function<std::optional<std::int64_t>()>;

// What the reply to a request that moves a balance says. Only an HTTP 2xx
// answer with a `code` (text or number) is an answer: "0" or 0 accepted, any
// other refused. HTTP >= 300, a body not in that form or no reply is lost
// (in doubt), unless the request certainly did not leave.
enum class Outcome { Accepted, Refused, NotSent, Lost };
struct Reply {
    Outcome outcome = Outcome::Lost;
    ServerResult body;   // the reply when it was JSON
};
Reply read_reply(const http::Response& response);

enum class Kind { Report, Down, Topup };

// One move of a balance, from taking its turn to knowing its outcome.
class Move {
public:
    // Takes the unit's turn and waits as the header says; limit_ms is the
    // longest its request can take. Said on standard output when a wait gives
    // up or the record cannot be read (then ready() is false).
    Move(SQLiteCache& db, Unit unit, Kind kind, std::int64_t user_id, std::int64_t limit_ms);
    ~Move();
    Move(const Move&) = delete;
    Move& operator=(const Move&) = delete;
    bool ready() const { return ready_; }

    // Step 1: change is what the move does to the balance when done (a report
    // -amount, a "下载" -10 a goods, a top-up none). A report is recorded out
    // of report_shop's pending amount; queue rows go in the same transaction.
    // False: nothing may be sent.
    bool begin(std::optional<std::int64_t> change, const ReadBalance& read, const std::string& report_shop = {},
               const std::vector<DownRow>* queue = nullptr);
    // Step 2: the reply read. after: the figure a top-up's reply gave. False
    // when the store could not record it (the row stays unknown).
    bool end(Outcome outcome, std::optional<std::int64_t> after = {});

private:
    SQLiteCache& db_;
    Unit unit_;
    Kind kind_;
    std::int64_t user_id_, limit_ms_;
    bool ready_ = false, had_turn_ = false;
    std::vector<SQLiteCache::BalanceRow> rows_;   // the record when the turn came
    std::string shop_;
    std::optional<std::int64_t> id_, change_;
};

// What the balance says of the reports in doubt.
struct Judgement {
    std::vector<std::int64_t> decided;   // reports decided by the figures
    std::vector<std::int64_t> counted;   // undecided 24 hours and their limit after: taken
    std::int64_t taken = 0;              // of their amounts
    std::int64_t back = 0;               // to pending
};
inline constexpr std::int64_t kTakenAfterMs = 24LL * 60 * 60 * 1000;
Judgement judge(const std::vector<SQLiteCache::BalanceRow>& rows, std::optional<std::int64_t> balance_now,
                std::int64_t now);
// The rows that tell nothing more once `rows` (by id) are the record.
std::vector<std::int64_t> prunable(const std::vector<SQLiteCache::BalanceRow>& rows);

// Reads the balance in the unit's turn and decides the reports in doubt by
// it. The amount taken, or nullopt when the record could not be read or
// written (said on standard output).
std::optional<std::int64_t> decide_reports(SQLiteCache& db, const std::string& shop, Unit unit, std::int64_t user_id,
                                           const ReadBalance& read);

// Reads service figures with `fetch` and hands them to `commit` (which writes
// the mirror and the header), only when no move of the units took its turn in
// between; else reads again (a few times, then commits the last read). The
// commits of all callers come one after another, in the order of their reads.
// Exceptions of either function reach the caller.
void write_figures(std::initializer_list<Unit> units, const std::function<void()>& fetch,
                   const std::function<void()>& commit);

}  // namespace balance_moves

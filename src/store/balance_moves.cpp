/*
 * Serializes balance changes per unit within the process and keeps a local record of every move,
 * so that a move whose reply was lost can be judged later. A Move takes the unit's turn when
 * constructed, reads the record and waits out earlier unknown moves. begin then writes a row
 * before the request and end writes its outcome, and the destructor gives the turn back, so both
 * calls must happen while the Move lives. decide_reports takes the same turn to settle reports in
 * doubt through judge. write_figures fetches outside any turn and commits only when no turn
 * started meanwhile.
 */
#include "store/balance_moves.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/diagnostics.h"
#include "common/json_text.h"

namespace balance_moves {
namespace {

// How long a move waits for the turn (each holder is bounded by its
// request's time-outs) before it gives up.
constexpr auto kTurnWait = std::chrono::seconds(150);

// Whose turn it is with each unit's balance in this process; one program per
// working folder, so the process sees every move.
struct Traffic {
    std::mutex mu;
    std::condition_variable cv;
    std::array<bool, 2> busy{};              // a move or a decision has the turn
    std::array<std::uint64_t, 2> turns{};    // grows at every turn taken
};

// Never destroyed: a settlement still running on a worker at exit may use it.
Traffic& traffic() {
    static Traffic* t = new Traffic;
    return *t;
}

// Points uses slot 0 and every other unit shares slot 1.
std::size_t slot(Unit unit) { return unit == Unit::Points ? 0 : 1; }

// Empty functions mean the real clock and sleep; set_clock_for_tests fills both.
struct Clock {
    std::function<std::int64_t()> now;
    std::function<void(std::int64_t)> sleep;
};
Clock& clock_override() {
    static auto* clock = new Clock;
    return *clock;
}

void sleep_ms(std::int64_t ms) {
    if (const auto& sleep = clock_override().sleep) sleep(ms);
    else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Waits at most kTurnWait for the slot to be free; on a time-out nothing changes. On success the
// slot is marked busy and its counter grows, which write_figures compares.
bool take_turn(Unit unit) {
    Traffic& t = traffic();
    std::unique_lock lock(t.mu);
    if (!t.cv.wait_for(lock, kTurnWait, [&] { return !t.busy[slot(unit)]; })) return false;
    t.busy[slot(unit)] = true;
    ++t.turns[slot(unit)];
    return true;
}

// notify_all rather than one waiter: both slots and write_figures wait on the same condition
// variable.
void end_turn(Unit unit) {
    Traffic& t = traffic();
    {
        std::lock_guard lock(t.mu);
        t.busy[slot(unit)] = false;
    }
    t.cv.notify_all();
}

// Settled rows still count as unknown here, as in judge, so waiting and pruning treat them alike.
bool unknown(const SQLiteCache::BalanceRow& r) {
    return r.kind != "read" && (r.state == Unknown || r.state == Settled);
}

// Until the unknown moves that this kind must not overlap can no longer
// land. False when that would take longer than a request may.
bool wait_for_landings(const std::vector<SQLiteCache::BalanceRow>& rows, Kind kind, std::int64_t limit_ms) {
    // until is the latest deadline, sent_at plus limit_ms, of the unknown rows this kind must wait
    // for; a report skips other reports. For example, an unknown down sent at 1000 with a limit of
    // 5000 gives 6000.
    std::int64_t until = 0;
    for (const auto& r : rows)
        if (unknown(r) && (kind != Kind::Report || r.kind != "report")) until = std::max(until, r.sent_at + r.limit_ms);
    const std::int64_t start = now_ms();
    // Polls at most every 200 ms and gives up once limit_ms has passed; with no such rows until is
    // 0 and the loop never runs.
    for (std::int64_t now = start; now < until; now = now_ms()) {
        if (now - start > limit_ms) return false;
        sleep_ms(std::min<std::int64_t>(until - now, 200));
    }
    return true;
}

const char* kind_text(Kind kind) {
    switch (kind) {
    case Kind::Report: return "report";
    case Kind::Down: return "down";
    case Kind::Topup: return "topup";
    }
    return "";
}

// Writes the update and drops what the record no longer needs.
bool commit(SQLiteCache& db, Unit unit, std::int64_t user_id, std::vector<SQLiteCache::BalanceRow> rows,
            SQLiteCache::BalanceUpdate update) {
    // Applies the update to a copy first, so prunable judges the record as it will stand after the
    // write.
    for (auto& r : rows) {
        for (const auto& [id, state] : update.states)
            if (r.id == id) r.state = state;
        for (const auto& [id, limit] : update.limits)
            if (r.id == id) r.limit_ms = limit;
        if (update.after && update.after->first == r.id) r.after = update.after->second;
    }
    if (update.read) {
        SQLiteCache::BalanceRow read = *update.read;
        // INT64_MAX marks the read row, which has no id yet; if prunable lists it, the read is
        // left out of the write instead of being dropped.
        read.id = INT64_MAX;
        rows.push_back(read);
    }
    for (const std::int64_t id : prunable(rows)) {
        if (id == INT64_MAX) update.read.reset();
        else update.drop.push_back(id);
    }
    return db.update_balance_record(column(unit), user_id, update);
}

}  // namespace

const char* column(Unit unit) { return unit == Unit::Points ? "score" : "coin"; }

std::int64_t now_ms() {
    if (const auto& clock = clock_override().now) return clock();
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void set_clock_for_tests(std::function<std::int64_t()> clock, std::function<void(std::int64_t)> sleep) {
    clock_override() = {std::move(clock), std::move(sleep)};
}

// A transport failure gives NotSent when nothing was sent and Lost otherwise. A non-2xx status, a
// body that is not a JSON object or a missing code leaves the outcome at Reply's default, though
// the parsed body is kept. A code of "0" or 0 is Accepted; any other string or number is Refused.
Reply read_reply(const http::Response& response) {
    Reply out;
    if (!response.ok()) {
        out.outcome = response.nothing_sent ? Outcome::NotSent : Outcome::Lost;
        return out;
    }
    auto parsed = json_text::parse(response.body);
    if (parsed) out.body = *parsed;
    const auto code = parsed && parsed->is_object() ? parsed->find("code") : out.body.end();
    if (response.status < 200 || response.status > 299 || !parsed || !parsed->is_object() || code == parsed->end())
        return out;
    if (code->is_string()) out.outcome = code->get<std::string>() == "0" ? Outcome::Accepted : Outcome::Refused;
    else if (code->is_number()) out.outcome = *code == 0 ? Outcome::Accepted : Outcome::Refused;
    return out;
}

// Without the turn, ready_ and had_turn_ stay false, so begin fails and the destructor releases
// nothing. If the record cannot be read, the turn is kept until destruction but begin still fails.
// Only an over-long wait is printed and then ignored.
Move::Move(SQLiteCache& db, Unit unit, Kind kind, std::int64_t user_id, std::int64_t limit_ms)
    : db_(db), unit_(unit), kind_(kind), user_id_(user_id), limit_ms_(limit_ms) {
    had_turn_ = take_turn(unit);
    if (!had_turn_) {
        print_line("余额变动未进行: 等待上一笔余额变动结束超时");
        return;
    }
    auto rows = db.get_balance_rows(column(unit), user_id);
    if (!rows) {
        print_line("余额变动未进行: 本地记录无法读取");
        return;
    }
    rows_ = std::move(*rows);
    if (!wait_for_landings(rows_, kind, limit_ms))
        print_line("余额变动照常进行: 上一笔的结果仍未知，已不再等待");
    ready_ = true;
}

Move::~Move() {
    if (had_turn_) end_turn(unit_);
}

bool Move::begin(std::optional<std::int64_t> change, const ReadBalance& read, const std::string& report_shop,
                 const std::vector<DownRow>* queue) {
    // A Move begins at most once, and only when the constructor got both the turn and the record.
    if (!ready_ || id_) return false;
    SQLiteCache::BalanceRow row;
    row.kind = kind_text(kind_);
    row.change = change;
    row.limit_ms = limit_ms_;
    // A report's balance before is what tells, should its reply be lost,
    // whether the service took it; a move's tells where it stands among the
    // unknowns before it.
    if (kind_ == Kind::Report || std::any_of(rows_.begin(), rows_.end(), unknown)) row.before = read();
    // A report with no balance figure stops before any row is written.
    if (kind_ == Kind::Report && !row.before) return false;
    row.sent_at = now_ms();
    id_ = db_.begin_balance_move(column(unit_), user_id_, row, report_shop, queue);
    if (!id_) return false;
    row.id = *id_;
    // Added to rows_ so that end's commit sees this move among the record's rows.
    rows_.push_back(row);
    shop_ = report_shop;
    change_ = change;
    return true;
}

bool Move::end(Outcome outcome, std::optional<std::int64_t> after) {
    // A lost reply writes nothing and leaves the row unknown for decide_reports; the result is
    // true once begun. A Move that never began returns false.
    if (!id_ || outcome == Outcome::Lost) return id_.has_value();
    SQLiteCache::BalanceUpdate u;
    u.states.emplace_back(*id_, outcome == Outcome::Accepted ? Done : NotDone);
    if (after) u.after = std::make_pair(*id_, *after);
    // For a report with a change, acceptance lowers the local amount by -change and refusal
    // returns it to pending, both for the report's shop.
    if (kind_ == Kind::Report && change_) {
        if (outcome == Outcome::Accepted) u.lower_local = -*change_;
        else u.back_to_pending = -*change_;
        u.shop = shop_;
    }
    // A moment's lock must not leave an answered move unknown.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Five attempts 200 ms apart; false when all fail.
        if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (commit(db_, unit_, user_id_, rows_, u)) return true;
    }
    return false;
}

std::optional<std::int64_t> decide_reports(SQLiteCache& db, const std::string& shop, Unit unit, std::int64_t user_id,
                                           const ReadBalance& read) {
    // A time-out returns 0 as if nothing were decided; nullopt means the record could not be read
    // or written.
    if (!take_turn(unit)) {
        print_line("余额核对未进行: 等待上一笔余额变动结束超时");
        return 0;
    }
    struct Release {
        Unit u;
        ~Release() { end_turn(u); }
    } release{unit};
    const auto state = db.get_link_charge(shop, user_id);
    if (!state) return std::nullopt;
    if (state->in_doubt() == 0) return 0;
    const std::optional<std::int64_t> figure = read();
    const std::int64_t now = now_ms();
    const Judgement j = judge(state->rows, figure, now);
    if (j.decided.empty() && j.counted.empty()) return 0;
    SQLiteCache::BalanceUpdate u;
    // Reports counted as taken by age and reports decided by the figures both become Settled.
    for (const std::int64_t id : j.counted) u.states.emplace_back(id, Settled);
    for (const std::int64_t id : j.decided) {
        u.states.emplace_back(id, Settled);
        // Every story that decided it has it landed by now.
        for (const auto& r : state->rows)
            if (r.id == id) u.limits.emplace_back(id, std::max<std::int64_t>(0, now - r.sent_at));
    }
    u.lower_local = j.taken;
    u.back_to_pending = j.back;
    u.shop = shop;
    // The figure is kept as a read row so that later judgements start from it; commit leaves it
    // out when prunable lists it.
    if (figure) {
        SQLiteCache::BalanceRow read_row;
        read_row.kind = "read";
        read_row.state = Done;
        read_row.before = figure;
        read_row.sent_at = now;
        u.read = read_row;
    }
    if (!commit(db, unit, user_id, state->rows, u)) return std::nullopt;
    return j.taken;
}

// Waits up to kTurnWait for every listed unit to be idle, then proceeds even on a time-out. It
// records the turn counters, fetches without the lock, and commits under the lock when nothing is
// busy and no turn was taken meanwhile. The third attempt commits regardless. For example,
// counters {4,7} before and {5,7} after mean a points move ran during the fetch, so it tries
// again.
void write_figures(std::initializer_list<Unit> units, const std::function<void()>& fetch,
                   const std::function<void()>& commit_figures) {
    Traffic& t = traffic();
    auto quiet = [&] {
        for (const Unit u : units)
            if (t.busy[slot(u)]) return false;
        return true;
    };
    auto stamp = [&] {
        std::array<std::uint64_t, 2> s{};
        for (const Unit u : units) s[slot(u)] = t.turns[slot(u)];
        return s;
    };
    constexpr int kTries = 3;
    for (int attempt = 1;; ++attempt) {
        std::array<std::uint64_t, 2> before;
        {
            std::unique_lock lock(t.mu);
            t.cv.wait_for(lock, kTurnWait, quiet);
            before = stamp();
        }
        fetch();
        std::lock_guard lock(t.mu);
        if ((quiet() && stamp() == before) || attempt == kTries) {
            // commit_figures runs while the mutex is held, so no turn can start until it returns.
            commit_figures();
            return;
        }
    }
}

}  // namespace balance_moves

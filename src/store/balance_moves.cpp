#include "store/balance_moves.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace balance_moves {
namespace {

// How long a balance read waits for moves under way (each is bounded by its
// request's time-outs) before it gives up.
constexpr auto kQuietWait = std::chrono::seconds(60);

// What goes on with each unit's balance in this process right now; one
// program per working folder, so the process sees every move.
struct Traffic {
    std::mutex mu;
    std::condition_variable cv;
    std::array<int, 2> under_way{};        // moves and reports whose outcome is not known yet
    std::array<bool, 2> reading{};         // a report or decision reads its balance
    std::array<std::uint64_t, 2> changes{};  // grows at every start and end of a move
};

// Never destroyed: a settlement still running on a worker at exit may use it.
Traffic& traffic() {
    static Traffic* t = new Traffic;
    return *t;
}

std::size_t slot(Unit unit) { return unit == Unit::Points ? 0 : 1; }

std::function<std::int64_t()>& clock_override() {
    static auto* clock = new std::function<std::int64_t()>;
    return *clock;
}

void end_move(Unit unit) {
    Traffic& t = traffic();
    {
        std::lock_guard lock(t.mu);
        --t.under_way[slot(unit)];
        ++t.changes[slot(unit)];
    }
    t.cv.notify_all();
}

// Runs `read` while no move of the unit is under way and none starts; with
// `then_under_way`, a move (the report itself) is under way from the end of
// the read on. False when moves did not end in time (nothing was run).
template <class Read>
bool quiet_read(Unit unit, Read read, bool then_under_way = false) {
    Traffic& t = traffic();
    const std::size_t u = slot(unit);
    {
        std::unique_lock lock(t.mu);
        if (!t.cv.wait_for(lock, kQuietWait, [&] { return t.under_way[u] == 0 && !t.reading[u]; })) return false;
        t.reading[u] = true;
    }
    bool started = false;
    struct Release {
        Traffic& t;
        std::size_t u;
        const bool& started;
        ~Release() {
            {
                std::lock_guard lock(t.mu);
                t.reading[u] = false;
                if (started) ++t.under_way[u];
                ++t.changes[u];
            }
            t.cv.notify_all();
        }
    } release{t, u, started};
    started = read() && then_under_way;
    return true;
}

bool has_subset_sum(const std::vector<std::int64_t>& amounts, std::int64_t target) {
    std::set<std::int64_t> sums{0};
    for (const std::int64_t a : amounts) {
        std::set<std::int64_t> next = sums;
        for (const std::int64_t s : sums)
            if (s + a <= target) next.insert(s + a);
        sums.swap(next);
        if (sums.count(target)) return true;
    }
    return sums.count(target) > 0;
}

}  // namespace

const char* column(Unit unit) { return unit == Unit::Points ? "score" : "coin"; }

std::int64_t now_ms() {
    if (const auto& clock = clock_override()) return clock();
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void set_clock_for_tests(std::function<std::int64_t()> clock) { clock_override() = std::move(clock); }

Move::Move(Unit unit) : unit_(unit) {
    Traffic& t = traffic();
    std::unique_lock lock(t.mu);
    // A report's balance read is one short request; the move waits for it.
    t.cv.wait_for(lock, kQuietWait, [&] { return !t.reading[slot(unit)]; });
    ++t.under_way[slot(unit)];
    ++t.changes[slot(unit)];
}

Move::~Move() {
    if (!ended_) end_move(unit_);
}

bool Move::tracked(SQLiteCache& db, std::int64_t user_id) const {
    return db.has_charge_in_doubt(column(unit_), user_id);
}

void Move::accepted(SQLiteCache& db, std::int64_t user_id, std::int64_t change) {
    if (ended_) return;
    // Recorded before the move counts as ended, so a report that reads its
    // balance afterwards comes after it in the record too.
    if (change != 0) db.record_balance_move(column(unit_), user_id, change, now_ms());
    ended_ = true;
    end_move(unit_);
}

std::optional<Report> begin_report(SQLiteCache& db, const std::string& shop, Unit unit, std::int64_t user_id,
                                   std::int64_t amount, const ReadBalance& read) {
    std::optional<Report> report;
    quiet_read(
        unit,
        [&] {
            const std::optional<std::int64_t> before = read();
            if (!before) return false;
            if (const auto id = db.begin_charge_report(shop, user_id, amount, *before, now_ms()))
                report = Report{*id, amount};
            return report.has_value();
        },
        true);
    return report;
}

bool end_report(SQLiteCache& db, const std::string& shop, Unit unit, std::int64_t user_id, const Report& report,
                Outcome outcome) {
    bool recorded = outcome == Outcome::Lost;
    if (!recorded) {
        // A moment's lock must not leave an answered report in doubt.
        for (int attempt = 0; attempt < 5 && !recorded; ++attempt) {
            if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(200));
            recorded = db.end_charge_report(shop, user_id, report.id, outcome == Outcome::Accepted);
        }
    }
    end_move(unit);
    return recorded;
}

Judgement judge(const std::vector<SQLiteCache::BalanceMove>& moves, std::optional<std::int64_t> balance_now,
                std::int64_t now, double grace_seconds) {
    std::vector<const SQLiteCache::BalanceMove*> reports;
    for (const auto& m : moves)
        if (m.in_doubt) reports.push_back(&m);
    Judgement out;
    for (std::size_t first = 0; first < reports.size();) {
        if (balance_now) {
            const SQLiteCache::BalanceMove& head = *reports[first];
            std::int64_t own = 0;
            for (const auto& m : moves)
                if (!m.in_doubt && m.id > head.id) own += m.amount;
            std::vector<std::int64_t> amounts;
            std::int64_t all = 0, last_sent = 0;
            for (std::size_t i = first; i < reports.size(); ++i) {
                amounts.push_back(reports[i]->amount);
                all += reports[i]->amount;
                last_sent = std::max(last_sent, reports[i]->sent_at);
            }
            const std::int64_t taken = head.balance_before + own - *balance_now;
            // Less than all counts only once the service can no longer be at
            // the rest: a slow service may still take a report after our
            // own time-out.
            const bool settled =
                taken == all || (taken >= 0 && taken < all && now - last_sent >= grace_seconds * 1000 &&
                                 has_subset_sum(amounts, taken));
            if (settled) {
                for (std::size_t i = first; i < reports.size(); ++i) out.ids.push_back(reports[i]->id);
                out.taken += taken;
                out.back += all - taken;
                return out;
            }
        }
        // Never decided: after a day the oldest counts as taken, so the user
        // is never charged twice for it; the others are judged without it.
        if (now - reports[first]->sent_at < kTakenAfterMs) break;
        out.ids.push_back(reports[first]->id);
        out.taken += reports[first]->amount;
        ++first;
    }
    return out;
}

std::optional<std::int64_t> decide_reports(SQLiteCache& db, const std::string& shop, Unit unit, std::int64_t user_id,
                                           const ReadBalance& read, double grace_seconds) {
    std::optional<std::int64_t> taken = 0;
    quiet_read(unit, [&] {
        const auto state = db.get_link_charge(shop, user_id);
        if (!state) {
            taken = std::nullopt;
            return false;
        }
        if (state->in_doubt() == 0) return false;
        const Judgement j = judge(state->moves, read(), now_ms(), grace_seconds);
        if (j.ids.empty()) return false;
        if (db.settle_charge_reports(shop, user_id, j.ids, j.taken, j.back)) taken = j.taken;
        else taken = std::nullopt;
        return false;
    });
    return taken;
}

void write_figures(std::initializer_list<Unit> units, const std::function<void()>& fetch,
                   const std::function<void()>& commit) {
    Traffic& t = traffic();
    auto quiet = [&] {
        for (const Unit u : units)
            if (t.under_way[slot(u)] != 0 || t.reading[slot(u)]) return false;
        return true;
    };
    auto stamp = [&] {
        std::array<std::uint64_t, 2> s{};
        for (const Unit u : units) s[slot(u)] = t.changes[slot(u)];
        return s;
    };
    constexpr int kTries = 3;
    for (int attempt = 1;; ++attempt) {
        std::array<std::uint64_t, 2> before;
        {
            std::unique_lock lock(t.mu);
            t.cv.wait_for(lock, kQuietWait, quiet);
            before = stamp();
        }
        fetch();
        std::lock_guard lock(t.mu);
        if ((quiet() && stamp() == before) || attempt == kTries) {
            commit();
            return;
        }
    }
}

}  // namespace balance_moves

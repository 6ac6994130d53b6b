/*
 * Plays a schedule of money-moving steps against SimService in a fresh folder, using the program's
 * own store, link settlement, goods queueing and top-up code, and reports what does not balance.
 * run installs a test clock built on g_now for balance_moves and then builds a Run. Run creates
 * the store, settings and token and resets the service to kStart on both units. Each step sets the
 * fate of its requests and performs the operation. After a kill or power cut, the step puts the
 * store's files back as that crash leaves them and restarts. finish waits out every limit and a
 * day, restarts, and compares link charges, the user row and "下载" charges with the service.
 * generate turns a seed into a repeatable random schedule.
 */
#include "money_sim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <fstream>
#include <random>
#include <sstream>

#include "catalog/catalog_queue.h"
#include "link_fixture.h"
#include "linkparse/link_run.h"
#include "payload_packing.h"
#include "settings_fixture.h"
#include "startup/shell_widgets.h"
#include "startup/topup_dialog.h"
#include "store/app_consts.h"
#include "store/balance_moves.h"
#include "store/kv_cache.h"
#include "store/settings.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace money_sim {
namespace {

// The starting balance for both units, locally and on the service.
constexpr std::int64_t kStart = 100000;
constexpr std::int64_t kDay = 24LL * 60 * 60 * 1000;

// The test clock in ms. The service, balance_moves and pass all read or advance it through
// lambdas, so no step waits on real time.
std::atomic<std::int64_t> g_now{0};

// The store's files as a power cut or a kill leaves them.
struct Files {
    // The raw bytes of cache.db and its -wal file. has_wal tells a missing WAL apart from an empty
    // one.
    std::string db, wal;
    bool has_wal = false;
};

// A file that cannot be opened yields the empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Snapshots the database and its WAL. The -shm file is left out because put_files deletes it.
Files copy_files(const fs::path& db) {
    Files f;
    f.db = read_file(db);
    std::error_code ec;
    const fs::path wal = db.string() + "-wal";
    f.has_wal = fs::exists(wal, ec);
    if (f.has_wal) f.wal = read_file(wal);
    return f;
}

// Deletes -shm and -wal first, so neither a WAL written after the snapshot nor a stale
// shared-memory index is applied over the restored database. It then rewrites the database and
// restores the WAL only if the snapshot had one.
void put_files(const fs::path& db, const Files& f) {
    std::error_code ec;
    fs::remove(db.string() + "-shm", ec);
    fs::remove(db.string() + "-wal", ec);
    std::ofstream(db, std::ios::binary | std::ios::trunc) << f.db;
    if (f.has_wal) std::ofstream(db.string() + "-wal", std::ios::binary) << f.wal;
}

// Labels for the timing output and for describe. "?" is returned for a value outside the enum.
const char* op_name(Step::Op op) {
    switch (op) {
    case Step::Links: return "links";
    case Step::Down: return "下载";
    case Step::DownAgain: return "下载-again";
    case Step::Topup: return "top-up";
    case Step::Elsewhere: return "elsewhere";
    case Step::Wait: return "wait";
    case Step::Restart: return "restart";
    case Step::Cut: return "cut";
    }
    return "?";
}

class Run {
public:
    // Order matters here. The workdir and store come first, then the settings, where total_timeout
    // is in seconds (60000 ms gives 60.0). The first snapshot is taken before any step, so a cut
    // before any sync restores the starting store. The sync hook then keeps synced_ at the last
    // state written durably, and on_kill captures the files at the moment the service kills the
    // program.
    Run(SimService& service, std::int64_t limit_ms) : service_(service), limit_ms_(limit_ms) {
        wd_ = std::make_unique<ScopedWorkdir>(dir_.path());
        link_test::make_store(dir_.path(), kStart, kStart);
        auto s = test_settings(service.base());
        s["total_timeout"] = static_cast<double>(limit_ms) / 1000;
        s["read_timeout"] = 5;
        EXPECT_TRUE(Settings::install(s).ok());
        AppConsts().modify_token("Bearer sim");
        service.reset(kStart, kStart, [] { return g_now.load(); }, limit_ms);
        synced_ = copy_files(db_file());
        SQLiteCache::set_sync_hook_for_tests([this](const fs::path& f) {
            if (f == db_file()) synced_ = copy_files(f);
        });
        service.on_kill = [this] { killed_ = copy_files(db_file()); };
    }
    // Both hooks capture this, so they are cleared before the Run goes away.
    ~Run() {
        SQLiteCache::set_sync_hook_for_tests({});
        service_.on_kill = {};
    }

    void step(const Step& s) {
        // CATALOGDESK_SIM_TIMES: how long each step took, on standard error.
        const auto started = std::chrono::steady_clock::now();
        // The destructor runs however step ends and prints the step's duration only when
        // CATALOGDESK_SIM_TIMES is set.
        struct Timing {
            const Step& s;
            std::chrono::steady_clock::time_point started;
            ~Timing() {
                if (!std::getenv("CATALOGDESK_SIM_TIMES")) return;
                const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - started);
                std::cerr << op_name(s.op) << " " << s.n << ": " << us.count() << " us\n";
            }
        } timing{s, started};
        // The fate applies to the requests this step makes. The reset to Answer after the switch
        // keeps the crash restart and later steps answered normally.
        service_.next(s.fate, s.applied, s.late_ms);
        switch (s.op) {
        case Step::Links: links(s.unit, s.n); break;
        case Step::Down: down(s.n, false); break;
        case Step::DownAgain: down(0, true); break;
        case Step::Topup: topup(s.unit == Points ? TopupKind::Points : TopupKind::Diamonds, "CARD", db_); break;
        // Changes the service balance without the program. The mark lets finish accept links taken
        // below what is owed on that unit.
        case Step::Elsewhere:
            service_.move_elsewhere(s.unit, s.n);
            elsewhere_[s.unit] = true;
            break;
        case Step::Wait: pass(s.n); break;
        case Step::Restart: restart(); break;
        // A power cut regardless of fate: the store goes back to its last synced files before the
        // restart.
        case Step::Cut:
            put_files(db_file(), synced_);
            restart();
            break;
        }
        service_.next(Fate::Answer);
        // A kill leaves the files as they were when the service killed the program; a power cut
        // leaves only what was last synced.
        if (const auto crash = service_.take_crash()) {
            put_files(db_file(), *crash == Fate::Kill ? killed_ : synced_);
            restart();
        }
    }

    std::string finish() {
        // A day plus three limits lets every late request land and every pending settlement run
        // out its limit before the two restarts settle again.
        pass(kDay + 3 * limit_ms_);
        restart();
        restart();
        std::ostringstream out;
        for (const Unit u : {Points, Diamonds}) {
            const LinkKind& kind = u == Points ? kDuolink : kTaolink;
            std::int64_t parsed = 0;
            const auto links = db_.get_table_content(kind.table);
            // A link row counts as parsed when its fourth column is 1. Each one owes kind.kou:
            // with kou k, five parsed links owe 5k.
            for (const DbRow& r : links.value()) parsed += db_int(r[3]) == 1;
            const std::int64_t owed = parsed * kind.kou, taken = service_.taken_by_links(u);
            // Taking more than is owed always fails. Taking less fails only when no move from
            // elsewhere touched that unit.
            if (taken > owed || (!elsewhere_[u] && taken != owed))
                out << kind.unit << ": links owe " << owed << ", the service took " << taken << "; ";
            const std::int64_t row = db_int(db_.get_user(link_test::kPhone).value()[kind.balance_column]).value();
            if (row != service_.balance(u))
                out << kind.unit << ": the user row holds " << row << ", the service " << service_.balance(u) << "; ";
        }
        const std::int64_t queued = db_.search_down_count("down_tmp");
        // For example, 3 goods queued allow at most 30 taken by "下载".
        if (service_.taken_by_down() > 10 * queued)
            out << "下载 took " << service_.taken_by_down() << " for " << queued << " goods queued; ";
        return out.str();
    }

private:
    fs::path db_file() const { return dir_.path() / "cache.db"; }

    // Ticking after the clock moves lets the service apply late requests that fall due by the new
    // time.
    void pass(std::int64_t ms) {
        g_now += ms;
        service_.tick();
    }

    // New rows get fresh ids with status 0. Every row still unparsed, including rows a restored
    // snapshot brought back, is then recorded as parsed at kind.kou and settled. With n = 0 only
    // the reparse and settlement run.
    void links(Unit u, std::int64_t n) {
        const LinkKind& kind = u == Points ? kDuolink : kTaolink;
        std::vector<JxRow> rows;
        for (std::int64_t i = 0; i < n; ++i) rows.push_back({++next_id_, "link", std::int64_t{0}});
        if (!rows.empty()) (u == Points ? db_.insert_pdd_jx(rows) : db_.insert_tb_jx(rows));
        // Every link still pending is parsed (again, after a power cut).
        const auto pending = get_unparsed(db_, kind);
        for (const DbRow& r : pending.value())
            db_.record_link_outcome(kind.folder, r[1], std::int64_t{1}, 1, kind.kou);
        settle_charge(db_, kind, signed_in_account());
    }

    // With again set, the previous goods are queued once more instead of new ones with fresh ids.
    void down(std::int64_t n, bool again) {
        if (!again) {
            last_goods_.clear();
            for (std::int64_t i = 0; i < n; ++i)
                last_goods_.push_back({{{"relItemId", ++next_id_},
                                        {"title", "短袖"},
                                        {"price", 100},
                                        {"detail", detail_},
                                        {"pddFirstId", 1},
                                        {"pddSecondId", 2},
                                        {"pddThirdId", 3}},
                                       ""});
        }
        auto cache = KvCache::open("my_cache");
        CatalogClient client;
        queue_selection(last_goods_, db_, *cache, client, dir_.path() / "filter_words.txt");
    }

    // The next start: the profile load and both pages' settlements.
    void restart() {
        ShellWidgets(nullptr).load_data();
        settle_charge(db_, kDuolink, signed_in_account());
        settle_charge(db_, kTaolink, signed_in_account());
    }

    SimService& service_;
    std::int64_t limit_ms_;
    TempDir dir_;
    std::unique_ptr<ScopedWorkdir> wd_;
    SQLiteCache db_{dir_.path() / "cache.db"};
    Files synced_, killed_;
    bool elsewhere_[2] = {false, false};
    // Shared by links and goods, so ids never repeat within a run. The first one handed out is
    // 1001.
    std::int64_t next_id_ = 1000;
    std::vector<GoodsItem> last_goods_;
    std::string detail_ = standin::pack_detail({{"goods", {{"goods_name", "短袖"}}}}, false);
};

}  // namespace

// The unit is shown only for steps that have one. Fate is shown only for steps that make requests,
// "applied" only for kills and power cuts, and the delay only for Late.
std::string describe(const Schedule& schedule) {
    std::ostringstream out;
    for (const Step& s : schedule) {
        out << op_name(s.op);
        if (s.op == Step::Links || s.op == Step::Topup || s.op == Step::Elsewhere) out << (s.unit == Points ? "/积分" : "/钻石");
        if (s.n) out << " " << s.n;
        if (s.op == Step::Links || s.op == Step::Down || s.op == Step::DownAgain || s.op == Step::Topup) {
            out << " " << fate_name(s.fate);
            if (s.fate == Fate::Kill || s.fate == Fate::PowerCut) out << (s.applied ? " (applied)" : " (not applied)");
            if (s.fate == Fate::Late) out << " +" << s.late_ms << "ms";
        }
        out << "; ";
    }
    return out.str();
}

// A fixed seed always gives the same schedule, so a failing seed replays alone.
Schedule generate(std::uint64_t seed, std::int64_t limit_ms) {
    std::mt19937_64 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
    // Answer is listed twice, so it is drawn 2 times in 11.
    const Fate fates[] = {Fate::Answer,    Fate::Answer,     Fate::AnswerZero, Fate::Refuse, Fate::LostBefore,
                          Fate::LostAfter, Fate::Late,       Fate::LateAtNext, Fate::Error500, Fate::Kill,
                          Fate::PowerCut};
    Schedule out;
    // Between 3 and 10 steps.
    const int steps = 3 + pick(8);
    for (int i = 0; i < steps; ++i) {
        Step s{Step::Wait};
        const int what = pick(20);
        s.unit = pick(2) ? Points : Diamonds;
        s.fate = fates[pick(std::size(fates))];
        s.applied = pick(2);
        // With limit_ms 60000 this gives 1 to 59999 ms.
        s.late_ms = 1 + pick(static_cast<int>(limit_ms - 1));
        // Out of 20 draws: 6 link runs, 4 "下载", 1 repeat, 3 top-ups, 1 move elsewhere, 2 waits, 2
        // restarts and 1 cut. "下载" always charges points.
        if (what < 6) s.op = Step::Links, s.n = 1 + pick(5);
        else if (what < 10) s.op = Step::Down, s.n = 1 + pick(5), s.unit = Points;
        else if (what < 11) s.op = Step::DownAgain, s.unit = Points;
        else if (what < 14) s.op = Step::Topup;
        // Never a sum of the program's own amounts: a move from elsewhere
        // that matched one could make either story fit.
        else if (what < 15) s.op = Step::Elsewhere, s.n = pick(2) ? 100003 : -100003;
        else if (what < 17) s.op = Step::Wait, s.n = pick(static_cast<int>(2 * limit_ms));
        else if (what < 19) s.op = Step::Restart;
        else s.op = Step::Cut;
        out.push_back(s);
    }
    return out;
}

std::string run(SimService& service, const Schedule& schedule, std::int64_t limit_ms) {
    // The clock goes in before Run, because Run's constructor resets the service with it. The
    // sleep function advances g_now and ticks the service instead of sleeping.
    balance_moves::set_clock_for_tests([] { return g_now.load(); },
                                       [&service](std::int64_t ms) {
                                           g_now += ms;
                                           service.tick();
                                       });
    g_now = 1'700'000'000'000;
    std::string verdict;
    {
        // The scope ends Run, detaching its hooks, before the clock is removed.
        Run r(service, limit_ms);
        for (const Step& s : schedule) r.step(s);
        verdict = r.finish();
    }
    balance_moves::set_clock_for_tests({});
    return verdict;
}

}  // namespace money_sim

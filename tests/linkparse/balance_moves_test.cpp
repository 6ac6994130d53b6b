// Link charge reports whose reply was lost, against a service that keeps a
// real balance, with the program's own balance moves in between ("下载",
// top-ups, later link charges) and moves made elsewhere: the service takes
// what the parsed goods cost, later charges are never held back, and after a
// restart the user row and the header hold the service's balance.
#include <gtest/gtest.h>

#include <thread>

#include "balance_service.h"
#include "catalog/catalog_queue.h"
#include "link_fixture.h"
#include "linkparse/link_run.h"
#include "linkparse/shop_paths.h"
#include "payload_packing.h"
#include "settings_fixture.h"
#include "startup/shell_widgets.h"
#include "startup/topup_dialog.h"
#include "store/balance_moves.h"
#include "store/settings.h"

using balance_test::BalanceService;
using balance_test::Then;
using link_test::LinkWorkspace;

namespace {

// Both balances, points and diamonds, start at this figure on the service and in the workspace.
constexpr std::int64_t kStart = 1000;
constexpr std::int64_t kGrace = 60;   // the request's total limit, seconds

// A clock the test moves on; starts at the real time.
struct TestClock {
    // Atomic, because settlements and the profile load read this clock from threads of their own.
    std::atomic<std::int64_t> offset{0};
    std::int64_t base = balance_moves::now_ms();
    TestClock() {
        // A wait on it passes at once.
        balance_moves::set_clock_for_tests([this] { return base + offset.load(); },
                                           [this](std::int64_t ms) { offset += ms; });
    }
    // Empty functions put the real clock back, so every case, each with its own TestClock, starts
    // afresh.
    ~TestClock() { balance_moves::set_clock_for_tests({}); }
    void pass_seconds(std::int64_t s) { offset += s * 1000; }
};

class BalanceMovesTest : public ::testing::Test {
protected:
    // Built anew for each case, so stored rows, reports and balances never carry over from one
    // case to the next.
    struct Scene {
        LinkWorkspace ws;
        BalanceService service{kStart, kStart};
        std::int64_t next_id = 1000;
        Scene(standin::StandinService& standin) : ws(standin, kStart, kStart) {
            auto s = test_settings(service.base());
            s["total_timeout"] = kGrace;
            s["read_timeout"] = 1;   // the client gives up after a second; a late report is applied after 2.5
            EXPECT_TRUE(Settings::install(s).ok());
        }
        // Ids count up from 1001, so each good is new within a scene.
        std::vector<std::int64_t> ids(std::size_t n) {
            std::vector<std::int64_t> out;
            for (std::size_t i = 0; i < n; ++i) out.push_back(++next_id);
            return out;
        }
    };

    // Started on port 0, meaning any free port; the returned port must be positive.
    BalanceMovesTest() { EXPECT_GT(standin_.start(0), 0); }

    // A Pinduoduo run over new goods; the run settles at its end. True when
    // a report is in doubt afterwards.
    static bool parse(Scene& scene, std::size_t goods) {
        const auto ids = scene.ids(goods);
        scene.ws.pend(kDuolink, ids);
        std::vector<LinkRow> rows;
        // Each row holds its index, the good's id, and a link text.
        for (std::size_t i = 0; i < ids.size(); ++i) rows.push_back({i, ids[i], "link"});
        RunFlags flags;
        flags.is_running = true;
        // Every hook is a no-op, since there is no window to update.
        RunHooks h;
        h.row_word = [](std::size_t, const std::string&) {};
        h.status = [](const std::string&) {};
        h.stat_refresh = [] {};
        h.buttons = [] {};
        h.header = [](const std::string&) {};
        // The run's printing is captured and thrown away, keeping test output quiet.
        testing::internal::CaptureStdout();
        batch_parse(scene.ws.db(), kDuolink, signed_in_account(), rows, flags, shop_calls(kDuolink), h);
        testing::internal::GetCapturedStdout();
        return in_doubt(scene.ws, kDuolink);
    }

    static bool in_doubt(LinkWorkspace& ws, const LinkKind& kind) {
        const auto state = ws.db().get_link_charge(kind.folder, 1);
        // No charge row at all counts the same as nothing in doubt.
        return state && state->in_doubt() > 0;
    }

    // "下载" on n new goods: queued and charged 10 points each.
    void press_down(Scene& scene, std::size_t n) {
        // Each good costs 10 points to queue, so 4 goods make 40, the same as the lost report, and
        // 3 goods make 30.
        std::vector<GoodsItem> goods;
        for (const auto id : scene.ids(n))
            goods.push_back({{{"relItemId", id},
                              {"title", "短袖"},
                              {"price", 100},
                              {"detail", standin::pack_detail({{"goods", {{"goods_name", "短袖"}}}}, false)},
                              {"pddFirstId", 1},
                              {"pddSecondId", 2},
                              {"pddThirdId", 3}},
                             ""});
        auto cache = KvCache::open("my_cache");
        ASSERT_TRUE(cache.ok());
        CatalogClient client;
        testing::internal::CaptureStdout();
        const QueueOutcome out = queue_selection(goods, scene.ws.db(), *cache, client, scene.ws.path() / "filter_words.txt");
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(out.kind, QueueOutcome::Queued);
    }

    // A settlement on a store object and thread of its own, as a page makes it.
    static Settlement settle(Scene& scene, const LinkKind& kind) {
        Settlement s;
        // The store object is created on the thread that uses it, as a page does. The thread is
        // joined before returning, which keeps the by-reference capture of s valid.
        std::thread([&] {
            SQLiteCache fresh(scene.ws.path() / "cache.db");
            s = settle_charge(fresh, kind, signed_in_account());
        }).join();
        return s;
    }

    // The next start: the settlement and the profile load at the same time.
    static void restart(Scene& scene, const std::vector<const LinkKind*>& kinds) {
        // The profile load and one settlement per kind all run at once, each settlement with its
        // own store object.
        std::vector<std::thread> threads;
        threads.emplace_back([] { ShellWidgets(nullptr).load_data(); });
        for (const LinkKind* k : kinds)
            threads.emplace_back([&scene, k] {
                SQLiteCache fresh(scene.ws.path() / "cache.db");
                settle_charge(fresh, *k, signed_in_account());
            });
        for (auto& t : threads) t.join();
    }

    static std::int64_t parsed(LinkWorkspace& ws, const LinkKind& kind) {
        std::int64_t n = 0;
        // Only rows with status 1 count as parsed.
        for (const auto& [id, status] : ws.statuses(kind)) n += status == 1;
        return n;
    }

    standin::StandinService standin_{link_test::quiet()};
};

// What happens between the lost report and the next settlement.
enum class Between { Nothing, DownSame, DownOther, TopUpThenDownBack, TopUp, Elsewhere };

TEST_F(BalanceMovesTest, ALostReportIsDecidedByTheBalanceAndTheProgramsOwnMoves) {
    struct Case {
        const char* name;
        Between between;
        Then lost;
    };
    const Case cases[] = {
        {"nothing, applied late", Between::Nothing, Then::ApplyLate},
        {"a 下载 of the same amount, never applied", Between::DownSame, Then::DropUnapplied},
        {"a 下载 of another amount, applied late", Between::DownOther, Then::ApplyLate},
        {"a top-up, then a 下载 back to the figure before, applied late", Between::TopUpThenDownBack, Then::ApplyLate},
        {"a top-up, never applied", Between::TopUp, Then::DropUnapplied},
        {"a move elsewhere, applied late", Between::Elsewhere, Then::ApplyLate},
        {"a move elsewhere, never applied", Between::Elsewhere, Then::DropUnapplied},
        {"connection refused", Between::Nothing, Then::Refuse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestClock clock;
        Scene scene(standin_);
        LinkWorkspace& ws = scene.ws;
        BalanceService& service = scene.service;

        // The next "score" report gets this case's fate: applied late, dropped unapplied, or
        // refused.
        service.next_report("score", c.lost);
        // Two goods at 20 points each.
        const bool doubt = parse(scene, 2);   // 40 points
        if (c.lost == Then::Refuse) {
            // Nothing left: owed as before at once, not in doubt.
            EXPECT_FALSE(doubt);
            EXPECT_EQ(ws.unsettled(kDuolink), 40);
            // The service is brought back before the later runs.
            service.restart();
        } else {
            EXPECT_TRUE(doubt);
        }

        switch (c.between) {
        case Between::Nothing: break;
        // 4 × 10 = 40, the lost report's amount, so the balance alone cannot tell which of the two
        // was taken.
        case Between::DownSame: press_down(scene, 4); break;
        case Between::DownOther: press_down(scene, 3); break;
        case Between::TopUpThenDownBack:
            EXPECT_TRUE(topup(TopupKind::Points, "CARD-1", scene.ws.db()).succeeded);
            // 6 × 10 = 60 points after the top-up.
            press_down(scene, 6);
            break;
        case Between::TopUp: EXPECT_TRUE(topup(TopupKind::Points, "CARD-2", scene.ws.db()).succeeded); break;
        case Between::Elsewhere: service.move_elsewhere(true, 50); break;
        }
        // Late reports are in the service's balance before anything else reads it.
        service.wait_for_late_reports();

        // Later charges go out at once, the doubt notwithstanding.
        const std::size_t before_later = service.reports("score").size();
        parse(scene, 3);   // 60 points
        ASSERT_GT(service.reports("score").size(), before_later);
        // A 下载 or top-up in between first waits out the report's limit and
        // reads the balance: a report never applied is then known as such,
        // and its 40 go out with the 60.
        const bool known_unapplied = c.lost == Then::Refuse ||
                                     (c.lost == Then::DropUnapplied && c.between != Between::Elsewhere);
        EXPECT_EQ(service.reports("score")[before_later], known_unapplied ? 100 : 60);

        // The next start, once the request's total limit has passed.
        clock.pass_seconds(kGrace + 1);
        restart(scene, {&kDuolink});
        // 5 goods × 20 = 100 owed.
        const std::int64_t owed = parsed(ws, kDuolink) * kDuolink.kou;
        EXPECT_EQ(owed, 100);
        if (c.between == Between::Elsewhere) {
            EXPECT_LE(service.taken_points(), owed);
            testing::internal::CaptureStdout();
            EXPECT_TRUE(settle(scene, kDuolink).in_doubt);
            EXPECT_NE(testing::internal::GetCapturedStdout().find("扣减40的结果未知"), std::string::npos);
            // After a day an undecided report is counted as taken. If it was really dropped, the
            // service has 40 less than owed, and that shortfall is not charged again.
            clock.pass_seconds(24 * 60 * 60);
            restart(scene, {&kDuolink});
            EXPECT_FALSE(settle(scene, kDuolink).in_doubt);
            // Counted as taken: never charged twice.
            if (c.lost == Then::ApplyLate) EXPECT_EQ(service.taken_points(), owed);
            else EXPECT_EQ(service.taken_points(), owed - 40);
        } else {
            EXPECT_EQ(service.taken_points(), owed);
            EXPECT_EQ(ws.unsettled(kDuolink), 0);
        }
        EXPECT_EQ(ws.local_balance(kDuolink), service.points());
        // Nothing more goes out.
        const std::size_t reports = service.reports("score").size();
        // A third start sends no report: everything is already settled.
        restart(scene, {&kDuolink});
        EXPECT_EQ(service.reports("score").size(), reports);
        EXPECT_EQ(ws.local_balance(kDuolink), service.points());
    }
}

TEST_F(BalanceMovesTest, AfterTheStartsSettlementAndProfileLoadInEitherOrderTheRowHoldsTheServicesBalance) {
    for (const bool profile_first : {true, false}) {
        SCOPED_TRACE(profile_first ? "profile load first" : "settlement first");
        TestClock clock;
        Scene scene(standin_);
        LinkWorkspace& ws = scene.ws;
        BalanceService& service = scene.service;
        // The report of the last run was cut off: the service applies it late.
        service.next_report("score", Then::ApplyLate);
        // One good, 20 points, reported and applied late.
        EXPECT_TRUE(parse(scene, 1));
        service.wait_for_late_reports();

        // The next start.
        std::optional<std::int64_t> shown;
        auto settlement = [&] {
            SQLiteCache fresh(ws.path() / "cache.db");
            // The callback catches the figure the header would show.
            settle_charge(fresh, kDuolink, signed_in_account(), [&](std::int64_t figure) { shown = figure; });
        };
        auto profile = [] { ShellWidgets(nullptr).load_data(); };
        testing::internal::CaptureStdout();
        if (profile_first) {
            std::thread(profile).join();
            std::thread(settlement).join();
        } else {
            std::thread(settlement).join();
            std::thread(profile).join();
        }
        testing::internal::GetCapturedStdout();
        // The late report was counted once: 1000 − 20 = 980, not 960.
        EXPECT_EQ(service.points(), kStart - 20);
        EXPECT_EQ(service.taken_points(), 20);
        EXPECT_EQ(ws.local_balance(kDuolink), service.points());
        EXPECT_EQ(shown, service.points());   // the header
    }
}

TEST_F(BalanceMovesTest, BothPagesSettleAtOnceWithTheProfileLoad) {
    TestClock clock;
    Scene scene(standin_);
    LinkWorkspace& ws = scene.ws;
    BalanceService& service = scene.service;
    // A Pinduoduo report and a Taobao report, both applied late.
    service.next_report("score", Then::ApplyLate);
    service.next_report("score1", Then::ApplyLate);
    // Three Taobao goods recorded as parsed, so the Taobao page has its own charge to settle.
    ws.pend(kTaolink, {501, 502, 503});
    for (const std::int64_t id : {501, 502, 503})
        ASSERT_TRUE(ws.db().record_link_outcome("tb", id, std::int64_t{1}, 1, kTaolink.kou));
    // The Taobao settlement runs on its own thread, while the Pinduoduo run goes on in this one.
    std::thread taobao([&] { EXPECT_TRUE(settle(scene, kTaolink).in_doubt); });
    EXPECT_TRUE(parse(scene, 2));
    taobao.join();
    // A 下载 of 20 points and a diamond top-up come after both lost reports.
    press_down(scene, 2);
    EXPECT_TRUE(topup(TopupKind::Diamonds, "CARD-3", ws.db()).succeeded);
    service.wait_for_late_reports();

    clock.pass_seconds(kGrace + 1);
    restart(scene, {&kDuolink, &kTaolink});
    EXPECT_EQ(service.taken_points(), parsed(ws, kDuolink) * kDuolink.kou);
    EXPECT_EQ(service.taken_diamonds(), parsed(ws, kTaolink) * kTaolink.kou);
    // Exactly one report per kind: the late-applied reports are judged taken from the balance, not
    // sent again.
    EXPECT_EQ(service.reports("score").size(), 1u);
    EXPECT_EQ(service.reports("score1").size(), 1u);
    EXPECT_EQ(ws.local_balance(kDuolink), service.points());
    EXPECT_EQ(ws.local_balance(kTaolink), service.diamonds());
}

// Used as each row's limit unless a case gives its own.
constexpr std::int64_t limit = 1'000;   // the requests' total limit, ms

TEST(BalanceJudgement, OnlyOneAmountTakenThatExplainsEveryFigureDecides) {
    using R = SQLiteCache::BalanceRow;
    using namespace balance_moves;
    constexpr std::int64_t t0 = 10'000'000;
    // late = t0 + 5000 is past every 1000 ms limit; day is where an undecided report starts to
    // count as taken.
    const std::int64_t late = t0 + 5'000, day = t0 + kTakenAfterMs;
    // A report row carries −amount, an Unknown state, the balance before it, its time and its
    // limit; a top-up row has no change, only the balances before and after.
    auto report = [](std::int64_t id, std::int64_t amount, std::int64_t before, std::int64_t at,
                     std::int64_t lim = limit) { return R{id, "report", -amount, Unknown, before, {}, at, lim}; };
    auto down = [](std::int64_t id, std::int64_t change, int state, std::optional<std::int64_t> before,
                   std::int64_t at) { return R{id, "down", change, state, before, {}, at, limit}; };
    auto topup = [](std::int64_t id, std::int64_t before, std::int64_t after, std::int64_t at) {
        return R{id, "topup", std::nullopt, Done, before, after, at, limit};
    };
    struct Case {
        const char* name;
        std::vector<R> rows;
        std::optional<std::int64_t> balance;
        std::int64_t now;
        std::int64_t taken, back;
        std::size_t decided;
    };
    const R r40 = report(1, 40, 1000, t0);
    // For example, "two in doubt, one taken": both reports read 1000 before, and 980 fits only the
    // 20. Past the limit the 20 is taken and the 40 comes back, deciding both. At t0 + 200 the
    // 20's limit has not passed, so nothing is decided. With 970, no set of the reports fits, so
    // neither is decided.
    const Case cases[] = {
        {"taken", {r40}, 960, t0 + 10, 40, 0, 1},
        {"unchanged, within its limit", {r40}, 1000, t0 + 10, 0, 0, 0},
        {"unchanged, past its limit", {r40}, 1000, late, 0, 40, 1},
        {"a 下载 of 40 since, not taken", {r40, down(2, -40, Done, {}, t0)}, 960, late, 0, 40, 1},
        {"a 下载 of 40 since, taken", {r40, down(2, -40, Done, {}, t0)}, 920, t0 + 10, 40, 0, 1},
        {"a top-up after its limit, a 下载 back", {r40, topup(2, 960, 1060, late), down(3, -60, Done, {}, late)}, 1000,
         late + 10, 40, 0, 1},
        {"a top-up inside its limit: landed in the top-up or never",
         {r40, topup(2, 1000, 1060, t0 + 100)}, 1060, late, 0, 0, 0},
        {"a 下载 of unknown outcome of the same amount", {r40, down(2, -40, Unknown, {}, t0 + 100)}, 960, late, 0, 0, 0},
        {"a 下载 of unknown outcome read before, past the report's limit",
         {r40, down(2, -40, Unknown, 1000, late)}, 960, late + 10, 0, 40, 1},
        {"a move elsewhere", {r40}, 1050, late, 0, 0, 0},
        {"no balance", {r40}, std::nullopt, late, 0, 0, 0},
        {"two in doubt, both taken", {r40, report(3, 20, 960, t0 + 100)}, 940, t0 + 200, 60, 0, 2},
        {"two in doubt, one taken", {r40, report(3, 20, 1000, t0 + 100)}, 980, late, 20, 40, 2},
        {"two in doubt, one taken, within the limit", {r40, report(3, 20, 1000, t0 + 100)}, 980, t0 + 200, 0, 0, 0},
        {"two in doubt, 30 taken: neither", {r40, report(3, 20, 1000, t0 + 100)}, 970, late, 0, 0, 0},
        {"two of the same amount, one taken", {r40, report(3, 40, 1000, t0 + 100)}, 960, late, 40, 40, 2},
        {"undecided for a day: taken", {r40}, 1050, day, 40, 0, 1},
        {"a limit above a day: not before it has passed", {report(1, 40, 1000, t0, 2 * kTakenAfterMs)}, 1000, day + 1,
         0, 0, 0},
        {"a limit above a day, passed", {report(1, 40, 1000, t0, 2 * kTakenAfterMs)}, 1000, t0 + 2 * kTakenAfterMs, 0,
         40, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Judgement j = judge(c.rows, c.balance, c.now);
        EXPECT_EQ(j.taken, c.taken);
        EXPECT_EQ(j.back, c.back);
        // Rows decided and rows counted are added together: both are judged, whichever list they
        // land in.
        EXPECT_EQ(j.decided.size() + j.counted.size(), c.decided);
    }
}

}  // namespace

// Closing the main window while work is going: the program, in a child
// process, closed during a "下载" press whose charge report the service holds
// and during two link runs against a service that never answers; and the
// close's waiting rules with pages that report what they still have going.
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>

#include "common/json_text.h"
#include "standin_service.h"
#include "startup/shell_pages.h"
#include "startup/shell_screen.h"
#include "store/kv_cache.h"
#include "store/settings.h"
#include "store/app_consts.h"
#include "store/sqlite_cache.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kPhone = "13800000000";

long long ms_since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A signed-in account with plenty of points and diamonds, here and at the service.
void make_store(const fs::path& dir, standin::StandinService& service) {
    SQLiteCache db(dir / "cache.db");
    for (const auto& table : SQLiteCache::table_specs()) db.create_table(table.name, table.create_sql);
    add_user_columns_if_not_exist(db);
    db.insert_user(kPhone, "sealed", "", std::int64_t{1000});
    db.update_user_coin(std::int64_t{1}, std::int64_t{1000});
    auto cache = KvCache::open(dir / "my_cache");
    ASSERT_TRUE(cache.ok());
    ASSERT_TRUE(cache->set("username", kPhone).ok());
    ASSERT_TRUE(cache->set("user_id", 1).ok());
    service.set_points(kPhone, 1000);
    service.set_diamonds(kPhone, 1000);
    write_file(dir / "pdd_category.json", json_text::pretty(service.category_tree()));
    write_file(dir / "settings.json", service.program_settings().dump());
}

struct ChildRun {
    long long close_to_end_ms = -1;
    long long longest_stall_ms = -1;
    std::string out;
};

// Starts the child, waits until `ready` holds, closes its window and waits
// for the process to end.
ChildRun run_child(const fs::path& dir, standin::StandinService& service, const char* mode,
                   const std::function<bool()>& ready) {
    ChildRun run;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(SHELL_CLOSE_CHILD, {QString::fromStdString(dir.string()), QString::fromStdString((dir / "settings.json").string()),
                                    QString::fromStdString("Bearer " + service.issue_token(kPhone)), mode});
    EXPECT_TRUE(child.waitForStarted());
    const auto started = Clock::now();
    while (!ready() && ms_since(started) < 60000 && child.state() == QProcess::Running) child.waitForFinished(10);
    EXPECT_TRUE(ready()) << "the work to close on never started";
    EXPECT_EQ(child.state(), QProcess::Running);
    const auto closed = Clock::now();
    write_file(dir / "close-now", "");
    EXPECT_TRUE(child.waitForFinished(120000));
    run.close_to_end_ms = ms_since(closed);
    run.out = child.readAllStandardOutput().toStdString();
    std::smatch m;
    if (std::regex_search(run.out, m, std::regex("longest_stall_ms=(\\d+)"))) run.longest_stall_ms = std::stoll(m[1]);
    return run;
}

standin::StandinOptions quiet_service(std::chrono::milliseconds stall) {
    standin::StandinOptions o;
    o.log_requests = false;
    o.stall_time = stall;
    return o;
}

TEST(ShellCloseProcess, ClosingDuringADownloadPressWaitsForItsChargeReport) {
    TempDir dir;
    // Held well within the report's own time-out.
    standin::StandinService service(quiet_service(std::chrono::milliseconds(3000)));
    ASSERT_GT(service.start(0), 0);
    make_store(dir.path(), service);
    service.set_fault("api/user/uploadSave", standin::Fault::Stall);

    const ChildRun run =
        run_child(dir.path(), service, "catalog", [&] { return service.request_count("api/user/uploadSave") > 0; });
    std::printf("close to process end: %lld ms, longest stall of the event loop: %lld ms\n", run.close_to_end_ms,
                run.longest_stall_ms);
    // What the service has not finished by the end of the program it never
    // finishes: a stall cut short does no work.
    service.stop();

    bool charged = false;
    for (const auto& r : service.charge_reports()) charged = charged || (r.accepted && r.score == "30");
    const std::int64_t queued = SQLiteCache(dir / "cache.db").search_down_count("down_tmp");
    EXPECT_TRUE(charged || queued == 0) << "goods queued that the service never charged\n" << run.out;
    EXPECT_TRUE(charged);
    EXPECT_EQ(queued, 3);
    // The window waited with its loop running, the loading box up.
    EXPECT_GE(run.close_to_end_ms, 1000);
    EXPECT_GE(run.longest_stall_ms, 0) << run.out;
    EXPECT_LT(run.longest_stall_ms, 1000) << run.out;
    EXPECT_EQ(run.out.find("box: "), std::string::npos) << run.out;
}

TEST(ShellCloseProcess, TwoLinkRunsAgainstASilentServiceStopTogether) {
    TempDir dir;
    standin::StandinService service(quiet_service(std::chrono::minutes(5)));
    ASSERT_GT(service.start(0), 0);
    make_store(dir.path(), service);
    {
        SQLiteCache db(dir / "cache.db");
        std::vector<JxRow> rows;
        for (const auto& g : service.goods()) {
            if (rows.size() == 3) break;
            rows.push_back({g.rel_item_id, "link " + std::to_string(g.rel_item_id), std::int64_t{0}});
        }
        ASSERT_TRUE(db.insert_pdd_jx(rows));
        ASSERT_TRUE(db.insert_tb_jx(rows));
    }
    for (const char* path : {"api/api/pddJx", "api/tbJobsApi/check", "api/tbJobsApi/save", "getip/xq", "iteminfo/88",
                             "api/user/score", "api/user/score1"})
        service.set_fault(path, standin::Fault::Stall);

    const ChildRun run = run_child(dir.path(), service, "links", [&] {
        return service.request_count("api/api/pddJx") > 0 && service.request_count("api/tbJobsApi/check") > 0;
    });
    std::printf("close to process end: %lld ms, longest stall of the event loop: %lld ms\n", run.close_to_end_ms,
                run.longest_stall_ms);
    // Both are told at once and waited for together under one deadline (12 s).
    EXPECT_LT(run.close_to_end_ms, 16000) << run.out;
    EXPECT_GE(run.longest_stall_ms, 0) << run.out;
    EXPECT_LT(run.longest_stall_ms, 1000) << run.out;
    // A link still out at the end stays pending for the next start.
    SQLiteCache db(dir / "cache.db");
    for (const char* table : {"pdd_jx", "tb_jx"}) {
        const auto rows = db.get_table_content(table);
        ASSERT_TRUE(rows.ok());
        for (const DbRow& r : rows.value()) EXPECT_NE(db_int(r[3]), 1) << table;
    }
}

// A page that reports a wait set by the test.
class ScriptedPage : public Page {
public:
    using Page::Page;
    void shutdown() override {
        ++told;
        told_at = Clock::now();
    }
    CloseWait close_wait() const override { return wait; }
    CloseWait wait = CloseWait::Done;
    int told = 0;
    Clock::time_point told_at{};
};

std::vector<PageSpec> scripted_pages() {
    std::vector<PageSpec> pages(shell_pages().begin(), shell_pages().begin() + 3);
    for (auto& s : pages) s.make = [](QWidget* c, PageController* p) -> Page* { return new ScriptedPage(c, p); };
    return pages;
}

TEST(ShellCloseRules, EveryPageIsToldAtOnceAndEachKindOfWaitIsKept) {
    struct Case {
        const char* name;
        CloseWait first, second;
        int turns_done_after_ms;   // the second page becomes Done then (-1: never)
        int closed_after_min_ms, closed_after_max_ms;
    };
    const Case cases[] = {
        {"nothing going: closes at once", CloseWait::Done, CloseWait::Done, -1, 0, 0},
        {"work the next start settles: cut at the deadline", CloseWait::Done, CloseWait::UntilDeadline, -1, 1000, 3000},
        {"settled early: no wait for the deadline", CloseWait::Done, CloseWait::UntilDeadline, 100, 100, 900},
        {"work that must finish: waited for past the deadline", CloseWait::UntilDeadline, CloseWait::UntilFinished, 1500,
         1500, 4000},
    };
    TempDir dir;
    ScopedWorkdir workdir(dir.path());
    standin::StandinService service(quiet_service(std::chrono::milliseconds(0)));
    ASSERT_GT(service.start(0), 0);
    ASSERT_TRUE(Settings::install(service.program_settings()).ok());
    AppConsts().modify_token("Bearer " + service.issue_token(kPhone));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* w = new ShellScreen(scripted_pages());
        QPointer<ShellScreen> alive(w);
        w->close_deadline = std::chrono::milliseconds(1000);
        w->resize(900, 600);
        w->show();
        auto* a = static_cast<ScriptedPage*>(w->page("CatalogScreen"));
        auto* b = static_cast<ScriptedPage*>(w->page("FetchlistScreen"));
        auto* idle = static_cast<ScriptedPage*>(w->page("ArchiveScreen"));
        a->wait = c.first;
        b->wait = c.second;
        if (c.first == CloseWait::UntilDeadline) QTimer::singleShot(200, a, [a] { a->wait = CloseWait::Done; });
        if (c.turns_done_after_ms >= 0)
            QTimer::singleShot(c.turns_done_after_ms, b, [b] { b->wait = CloseWait::Done; });

        int ticks = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
        tick.start(10);
        const auto closed = Clock::now();
        w->close();
        for (auto* p : {a, b, idle}) EXPECT_EQ(p->told, 1);
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(b->told_at - a->told_at).count(), 50);
        if (c.closed_after_max_ms == 0) {
            EXPECT_FALSE(w->isVisible());
        } else {
            // Waiting: the window stands, takes no input, and its loop runs.
            EXPECT_TRUE(w->isVisible());
            EXPECT_FALSE(w->container->isEnabled());
            EXPECT_FALSE(w->goods_btn->isEnabled());
            // It says it is stopping and what it waits for.
            ASSERT_TRUE(w->close_notice);
            EXPECT_TRUE(w->close_notice->isVisible());
            const std::string notice = w->close_notice->text().toStdString();
            EXPECT_EQ(notice.rfind("正在停止…\n正在等待：", 0), 0u) << notice;
            EXPECT_NE(notice.find("「下载列表」"), std::string::npos) << notice;
            EXPECT_EQ(notice.find("最多再等") != std::string::npos,
                      c.first == CloseWait::UntilDeadline || c.second == CloseWait::UntilDeadline)
                << notice;
            w->close();   // a second close changes nothing
            for (auto* p : {a, b, idle}) EXPECT_EQ(p->told, 1);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !alive || !alive->isVisible(); }, 5000));
            const long long took = ms_since(closed);
            EXPECT_GE(took, c.closed_after_min_ms);
            EXPECT_LE(took, c.closed_after_max_ms);
            EXPECT_GE(ticks, 3);   // the loop went on running meanwhile
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return !alive; }, 2000));   // deleted once closed
    }
}

}  // namespace

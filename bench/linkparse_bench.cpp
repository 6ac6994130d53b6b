// Link parsing: the literal reader on a 30 KB item reply, and a Pinduoduo run
// of 500 goods through the page against the local stand-in, timing the cost
// per goods and the GUI thread's longest stall.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <string>

#include "linkparse/duolink_screen.h"
#include "linkparse/shop_paths.h"
#include "linkparse/py_literal.h"
#include "platform/program_folder.h"
#include "standin_service.h"
#include "store/app_consts.h"
#include "store/kv_cache.h"
#include "store/settings.h"

namespace fs = std::filesystem;

namespace {

std::string literal_of_about(std::size_t bytes) {
    std::string out = "{'goods': {'goods_name': '夏季新款 纯棉短袖T恤', 'is_presale': False, 'tags': None, 'skus': [";
    for (int i = 0; out.size() < bytes; ++i) {
        if (i) out += ", ";
        out += "{'sku_id': " + std::to_string(100000 + i) + ", 'price': " + std::to_string(59.9 + i) +
               ", 'spec': '颜色: 白色; 尺码: XL \\u4e2d', 'stock': " + std::to_string(i * 3) +
               ", 'pics': ('https://img.example.com/" + std::to_string(i) + ".jpg',), 'on_sale': True}";
    }
    return out + "]}}";
}

void BM_LiteralReader30KB(benchmark::State& state) {
    const std::string text = literal_of_about(30 * 1024);
    for (auto _ : state) {
        auto v = py_literal::read(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LiteralReader30KB)->Unit(benchmark::kMicrosecond);

struct PageController0 : PageController {};

// The whole run through the page, with a 5 ms timer on the GUI thread.
void duolink_run_of_500(bool through_page) {
    standin::StandinOptions o;
    o.log_requests = false;
    standin::StandinService service(o);
    if (service.start(0) <= 0) return;
    const fs::path dir = fs::temp_directory_path() / "linkparse_bench";
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::current_path(dir);
    platform::set_program_folder_for_tests(dir);
    (void)Settings::install(service.program_settings());
    const std::string phone = "13800000000";
    service.set_points(phone, 100000);
    AppConsts().modify_token("Bearer " + service.issue_token(phone));
    {
        SQLiteCache db(dir / "cache.db");
        for (const auto& spec : SQLiteCache::table_specs()) db.create_table(spec.name, spec.create_sql);
        db._execute_query("ALTER TABLE user ADD COLUMN coin INT DEFAULT 0", {}, true);
        db.insert_user(phone, std::string("pw"), std::string(""), std::int64_t{100000});
        auto cache = KvCache::open("my_cache");
        (void)cache->set("username", phone);
        (void)cache->set("user_id", 1);
        std::vector<JxRow> rows(500);
        const auto goods = service.goods();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            rows[i].rel_item_id = static_cast<std::int64_t>(goods[i].rel_item_id);
            rows[i].url = std::string("link");
            rows[i].status = std::int64_t{0};
        }
        db.insert_pdd_jx(rows);
    }
    if (!through_page) {
        // The run alone on this thread: its own CPU time per goods, apart
        // from the stand-in's, which answers on threads of its own.
        SQLiteCache db(dir / "cache.db");
        std::vector<LinkRow> rows;
        const auto pending = db.get_unparsed_pdd_jx();
        for (const DbRow& r : pending.value()) rows.push_back({rows.size(), db_int(r[1]).value_or(0), "link"});
        RunFlags flags;
        flags.is_running = true;
        RunHooks hooks{[](std::size_t, const std::string&) {}, [](const std::string&) {}, [] {}, [] {},
                       [](const std::string&) {}, {}, {}};
        timespec cpu0{}, cpu1{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
        QElapsedTimer wall;
        wall.start();
        const RunCounts c = batch_parse(db, kDuolink, signed_in_account(), rows, flags, shop_calls(kDuolink), hooks);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
        const double cpu_ms = (cpu1.tv_sec - cpu0.tv_sec) * 1e3 + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e6;
        const double wall_ms = static_cast<double>(wall.nsecsElapsed()) / 1e6;
        std::fprintf(stderr, "duolink_run_500 (run alone): %zu parsed, %.3f ms CPU per goods, %.3f ms wall per goods\n",
                     c.successes, cpu_ms / 500.0, wall_ms / 500.0);
        fs::current_path(fs::temp_directory_path());
        fs::remove_all(dir);
        return;
    }
    QWidget container;
    PageController0 controller;
    DuolinkScreen screen(&container, &controller);
    QElapsedTimer gap;
    qint64 longest = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, gap.restart());
    });
    QEventLoop loop;
    QObject::connect(&screen, &LinkScreen::run_ended, &loop, &QEventLoop::quit);
    QElapsedTimer total;
    total.start();
    gap.start();
    tick.start(5);
    screen.start_parse();
    loop.exec();
    const double ms = static_cast<double>(total.nsecsElapsed()) / 1e6;
    std::fprintf(stderr, "duolink_run_500 (through the page): %.1f ms in all, %.3f ms per goods, longest GUI stall %lld ms, %lld points left\n",
                 ms, ms / 500.0, static_cast<long long>(longest), static_cast<long long>(*service.points(phone)));
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // The run's diagnostics (two folder lines per goods) are not the figure.
    std::fflush(stdout);
    if (!std::freopen("/dev/null", "w", stdout)) return 1;
    duolink_run_of_500(false);
    duolink_run_of_500(true);
    return 0;
}

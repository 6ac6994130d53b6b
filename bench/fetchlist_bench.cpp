// Download run throughput: 10,000 queued realistic goods of 3 to 30 KB each
// filed by the consumer with every store write, once through the run alone
// (and once more over the files it left) and once through the page, timing
// the GUI thread's longest stall.
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "bench/realistic_records.h"
#include "downloads/fetchlist_screen.h"
#include "platform/program_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr int kGoods = 10000;

std::vector<DownRow> make_goods() {
    std::vector<DownRow> rows;
    for (const auto& r : realistic::make_records(kGoods, 7))
        rows.push_back({r.goods_id, r.title, r.price, r.packed, r.nav[0], r.nav[1], r.nav[2]});
    return rows;
}

fs::path fresh_folder(const char* name, const std::vector<DownRow>& rows) {
    const fs::path dir = fs::temp_directory_path() / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::current_path(dir);
    platform::set_program_folder_for_tests(dir);
    SQLiteCache db(dir / "cache.db");
    for (const auto& t : SQLiteCache::table_specs()) db.create_table(t.name, t.create_sql);
    db.create_indexes();   // as the start-up sets the store up
    add_setting_columns_if_not_exist(db);
    db.insert_down_and_tmp(rows);
    return dir;
}

double run_alone(const std::vector<DownRow>& rows) {
    const fs::path dir = fresh_folder("fetchlist_bench_run", rows);
    auto db = std::make_shared<SQLiteCache>(dir / "cache.db");
    auto down = db->get_table_content("down");
    const auto t0 = std::chrono::steady_clock::now();
    {
        fetchlist::FetchRun run(db, down.value(), std::nullopt, {});
        run.start();
        run.join();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A second run over the same goods, as after a power loss: every goods file
// is there already and is only read back to see that it is whole.
double rerun(const std::vector<DownRow>& rows) {
    const fs::path dir = fs::temp_directory_path() / "fetchlist_bench_run";
    auto db = std::make_shared<SQLiteCache>(dir / "cache.db");
    db->insert_down_and_tmp(rows);
    auto down = db->get_table_content("down");
    const auto t0 = std::chrono::steady_clock::now();
    {
        fetchlist::FetchRun run(db, down.value(), std::nullopt, {});
        run.start();
        run.join();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Where the time goes: filing alone and the three store writes alone.
void split(const std::vector<DownRow>& rows) {
    const fs::path dir = fresh_folder("fetchlist_bench_split", rows);
    SQLiteCache db(dir / "cache.db");
    auto down = db.get_table_content("down");
    const std::size_t n = 2000;
    std::vector<fetchlist::GoodsOutcome> outcomes;
    auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < n; ++i) outcomes.push_back(fetchlist::file_goods((*down)[i], std::nullopt));
    const double filing = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < n; ++i) {
        db.del_down((*down)[i][fetchlist::kId]);
        fetchlist::store_outcome(db, (*down)[i], outcomes[i]);
    }
    const double store = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::fprintf(stderr, "filing alone: %.0f goods/s; store writes alone (del_down, insert_record, del_down_tmp): %.0f goods/s\n",
                 n / filing, n / store);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (!std::freopen("/dev/null", "w", stdout)) return 1;   // the run's own progress lines
    const auto rows = make_goods();

    split(rows);
    const double alone = run_alone(rows);
    std::fprintf(stderr, "run alone: %d goods in %.2f s = %.0f goods/s\n", kGoods, alone, kGoods / alone);
    const double again = rerun(rows);
    std::fprintf(stderr, "run again, every file there: %d goods in %.2f s = %.0f goods/s\n", kGoods, again,
                 kGoods / again);

    fresh_folder("fetchlist_bench_page", rows);
    QWidget host;
    FetchlistScreen screen(&host, nullptr);
    host.resize(1400, 900);
    host.show();
    screen.display();
    qint64 worst_gap = 0;
    QElapsedTimer since_tick, total;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        worst_gap = std::max(worst_gap, since_tick.restart());
    });
    QObject::connect(&screen, &FetchlistScreen::run_ended, &app, &QApplication::quit);
    ticker.start(10);
    since_tick.start();
    total.start();
    screen.run_btn->click();
    since_tick.restart();
    app.exec();
    const double page = static_cast<double>(total.elapsed()) / 1000.0;
    std::fprintf(stderr, "through the page: %d goods in %.2f s = %.0f goods/s; longest GUI stall %lld ms (10 ms ticks)\n",
                 kGoods, page, kGoods / page, static_cast<long long>(worst_gap));
    return 0;
}

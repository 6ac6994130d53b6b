// Queueing a page of 500 goods: the whole action as the "下载" button runs
// it, against a stand-in service on this machine (its two requests take about
// a millisecond each on loopback). Prints the median of several runs.
#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "catalog/catalog_queue.h"
#include "standin_service.h"
#include "store/settings.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const fs::path dir = fs::temp_directory_path() / "catalogdesk-queue-bench";
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::current_path(dir);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);

    standin::StandinOptions options;
    options.log_requests = false;
    standin::StandinService service(options);
    service.start();
    Settings::install(service.program_settings());
    AppConsts().modify_token("Bearer " + service.issue_token("13800000000"));
    SearchForm form;
    form.per_page = "500";
    auto goods = reply_goods(CatalogClient().list(search_params(form, Settings::text("sign_key"))));
    const std::vector<GoodsItem> page = load_data(*goods, "");

    std::vector<double> ms;
    for (int run = 0; run < 7; ++run) {
        fs::remove_all(dir / "cache.db");
        fs::remove_all(dir / "cache.db-wal");
        fs::remove_all(dir / "cache.db-shm");
        SQLiteCache db((dir / ("cache" + std::to_string(run) + ".db")));
        for (const auto& spec : SQLiteCache::table_specs()) db.create_table(spec.name, spec.create_sql);
        db.create_indexes();
        add_user_columns_if_not_exist(db);
        db.insert_user("13800000000", "x", "", std::int64_t{100000});
        auto cache = KvCache::open(dir / "my_cache").value();
        cache.set("username", "13800000000");
        cache.set("user_id", 1);
        service.set_points("13800000000", 100000);
        CatalogClient client;
        const auto t0 = std::chrono::steady_clock::now();
        const QueueOutcome out = queue_selection(page, db, cache, client);
        const auto t1 = std::chrono::steady_clock::now();
        if (out.kind != QueueOutcome::Queued || out.queued != 500) {
            std::fprintf(stderr, "queueing failed\n");
            return 1;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("queueing 500 goods (both local requests included): median %.1f ms, min %.1f ms\n", ms[ms.size() / 2],
                ms.front());
    service.stop();
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(dir);
    return 0;
}

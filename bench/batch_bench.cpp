// Batch submission throughput: 2,000 goods files of a few KB to 30 KB each,
// all new goods (a job-store post, a submission, a store read and a record
// row per file), against a local server whose answers are immediate; once
// through the run alone and once through the settings page's panel, timing
// the GUI thread's longest stall.
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "common/dialogs.h"
#include "common/json_text.h"
#include "fileproc/batch_panel.h"
#include "fileproc/filterset_screen.h"
#include "store/app_consts.h"
#include "store/settings.h"
#include "store/sqlite_cache.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 2000;

fs::path make_files() {
    const fs::path dir = fs::temp_directory_path() / "batch_bench_goods";
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::mt19937 rng(11);
    std::lognormal_distribution<double> size(std::log(8000.0), 0.5);
    for (int i = 1; i <= kFiles; ++i) {
        const auto bytes = static_cast<std::size_t>(std::clamp(size(rng), 3000.0, 30000.0));
        nlohmann::ordered_json r;
        r["store"]["initDataObj"]["goods"]["goodsName"] = "夏季新款连衣裙 " + std::to_string(i);
        r["store"]["initDataObj"]["goods"]["goodsID"] = std::to_string(600000000000LL + i);
        nlohmann::ordered_json skus = nlohmann::ordered_json::array();
        std::string desc;
        while (desc.size() < bytes) {
            skus.push_back({{"skuId", skus.size() + 1}, {"specs", "颜色:白色 尺码:M"}, {"price", 2990}});
            desc += "商品详情描述文字，质量好，发货快。abc123 ";
        }
        r["store"]["initDataObj"]["goods"]["skus"] = std::move(skus);
        r["store"]["initDataObj"]["goods"]["detail"] = desc.substr(0, bytes / 2);
        std::FILE* f = std::fopen((dir / (std::to_string(600000000000LL + i) + ".txt")).c_str(), "wb");
        const std::string text = json_text::pretty(r);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    return dir;
}

// A store of its own for each measurement: the store keeps one connection
// per file open, so a file must not be deleted and made again under it.
fs::path fresh_store(const char* name) {
    const fs::path work = fs::temp_directory_path() / name;
    fs::remove_all(work);
    fs::create_directories(work);
    fs::current_path(work);
    SQLiteCache db(work / "cache.db");
    for (const auto& t : SQLiteCache::table_specs()) db.create_table(t.name, t.create_sql);
    db.create_indexes();
    return work;
}

class BenchDialogs : public Dialogs {
public:
    explicit BenchDialogs(fs::path folder) : folder_(std::move(folder)) {}
    void info(QWidget*, const std::string&, const std::string&) override { QApplication::quit(); }
    void warning(QWidget*, const std::string&, const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    void error(QWidget*, const std::string&, const std::string&) override {}
    bool ask_yes_no(QWidget*, const std::string&, const std::string&) override { return true; }
    std::optional<fs::path> choose_folder(QWidget*, const std::string&) override { return folder_; }
    std::optional<fs::path> choose_file(QWidget*, const std::string&, const std::string&) override { return {}; }
    void set_clipboard(const std::string&) override {}

private:
    fs::path folder_;
};

// Where the time goes: the two posts alone and the store read and write alone,
// each on ten threads.
void split() {
    const fs::path work = fresh_store("batch_bench_split");
    auto timed = [](const char* what, const std::function<void(int)>& one) {
        std::atomic<int> next{0};
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<std::thread> pool;
        for (int w = 0; w < kBatchMaxWorkers; ++w)
            pool.emplace_back([&] {
                for (int i = next++; i < kFiles; i = next++) one(i);
            });
        for (auto& t : pool) t.join();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::fprintf(stderr, "%s alone: %.0f files/s\n", what, kFiles / s);
    };
    const nlohmann::ordered_json record = {{"goods", {{"goods_name", std::string(8000, 'x')}}}};
    timed("job-store post", [&](int i) { send_api_request(record, std::to_string(i)); });
    timed("submission", [&](int i) { save_reload(std::to_string(i)); });
    SQLiteCache db(work / "cache.db");
    timed("store read and record row", [&](int i) {
        (void)db.search_record({std::int64_t{i}});
        db.insert_record({{std::int64_t{i}, std::string(), std::int64_t{0}, std::string(), std::string("成功"),
                           std::string("已完成")}});
    });
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (!std::freopen("/dev/null", "w", stdout)) return 1;   // the batch's reply lines

    httplib::Server server;
    const std::string ok = R"({"code": "0", "message": "ok", "data": {}})";
    auto answer = [&ok](const httplib::Request&, httplib::Response& res) { res.set_content(ok, "application/json"); };
    server.set_tcp_nodelay(true);   // answers leave at once, not after a delayed ACK
    // A thread for each worker's open connection, kept for the whole batch.
    server.new_task_queue = [] { return new httplib::ThreadPool(16); };
    server.set_keep_alive_max_count(100000);
    server.Post("/api/jxJobsApi/save", answer);
    server.Post("/api/user/uploadSaveNoScore", answer);
    socket_t listening = INVALID_SOCKET;
    server.set_socket_options([&listening](socket_t sock) { listening = sock; });
    const int port = server.bind_to_any_port("127.0.0.1");
    ::listen(listening, SOMAXCONN);   // ten workers connect at once; the library's queue holds five
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
    if (!Settings::install({{"api", base}, {"api_tb", base}, {"jx_store", base}, {"update_url", base},
                            {"sign_key", "k"}, {"client_id", "2"}, {"client_secret", "s"}, {"login_key", "l"},
                            {"captcha", "c"}, {"tb_token", "t"}})) {
        std::fprintf(stderr, "settings refused\n");
        return 1;
    }
    AppConsts().modify_token("Bearer bench");

    const fs::path goods = make_files();
    split();
    {
        const fs::path work = fresh_store("batch_bench_run");
        auto files = list_goods_files(goods);
        const auto t0 = std::chrono::steady_clock::now();
        BatchSummary summary;
        BatchEvents events;
        events.finished = [&](const BatchSummary& s) { summary = s; };
        std::make_shared<BatchRun>(std::move(*files), BatchTexts{}, std::move(events), work / "cache.db")->run_here();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::fprintf(stderr, "run alone: %d files (%d submitted) in %.2f s = %.0f files/s\n", kFiles,
                     summary.counts.success, s, kFiles / s);
    }

    fresh_store("batch_bench_page");
    install_dialogs(std::make_unique<BenchDialogs>(goods));
    QWidget host;
    FiltersetScreen screen(&host, nullptr);
    host.resize(1200, 800);
    host.show();
    qint64 worst_gap = 0;
    QElapsedTimer since_tick, total;
    QTimer ticker;
    std::vector<std::pair<qint64, qint64>> long_gaps;   // (when, how long), over 50 ms
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 gap = since_tick.restart();
        worst_gap = std::max(worst_gap, gap);
        if (gap > 50) long_gaps.emplace_back(total.elapsed(), gap);
    });
    // The batch starts once the page has been painted; the stall count
    // starts with it.
    QTimer::singleShot(300, &screen, [&] {
        ticker.start(10);
        since_tick.start();
        total.start();
        screen.batch->import_btn->click();
        since_tick.restart();
    });
    app.exec();
    const double page = static_cast<double>(total.elapsed()) / 1000.0;
    std::fprintf(stderr, "through the page: %d files in %.2f s = %.0f files/s (%d ok); longest GUI stall %lld ms (10 ms ticks)\n",
                 kFiles, page, kFiles / page, screen.batch->counts.success, static_cast<long long>(worst_gap));

    for (const auto& [when, gap] : long_gaps) std::fprintf(stderr, "  stall of %lld ms at %lld ms\n", static_cast<long long>(gap), static_cast<long long>(when));
    server.stop();
    serving.join();
    return 0;
}

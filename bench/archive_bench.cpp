// History export throughput: 10,000 goods of 3 to 30 KB of JSON (median about
// 8 KB) served by a local server in pages of 1,000 rows, exported once by the
// export alone and once through the page, timing the GUI thread's longest stall.
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "common/charsets.h"
#include "common/codec.h"
#include "downloads/archive_screen.h"
#include "platform/program_folder.h"
#include "store/settings.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr int kGoods = 10000;
constexpr int kPage = 1000;

// A nested record: gallery, skus with their specs, and a description.
ordered_json make_record(int i, std::size_t bytes) {
    ordered_json goods;
    goods["goodsName"] = "夏季新款连衣裙 " + std::to_string(i);
    goods["topGallery"] = ordered_json::array();
    for (int p = 0; p < 6; ++p) goods["topGallery"].push_back({{"url", "http://img.example/" + std::to_string(p) + ".jpg"}, {"type", 1}});
    goods["skus"] = ordered_json::array();
    for (int s = 0; s < 8; ++s)
        goods["skus"].push_back({{"skuId", i * 100 + s}, {"price", 1990 + s}, {"specs", {{{"spec_key", "颜色"}, {"spec_value", "红色"}}}}});
    std::string desc;
    while (goods.dump().size() + desc.size() < bytes) desc += "商品详情描述文字，质量好，发货快。abc123 ";
    goods["detail"] = desc;
    ordered_json r;
    r["store"]["initDataObj"]["goods"] = goods;
    return r;
}

std::map<std::string, std::string> make_pages() {
    std::mt19937 rng(11);
    std::lognormal_distribution<double> size(std::log(8000.0), 0.55);
    std::map<std::string, std::string> pages;
    ordered_json list = ordered_json::array();
    for (int i = 1; i <= kGoods; ++i) {
        const auto bytes = static_cast<std::size_t>(std::clamp(size(rng), 3000.0, 30000.0));
        const ordered_json r = make_record(i, bytes);
        list.push_back({{"id", i}, {"relItemId", i}, {"navFirstId", 1}, {"navSecondId", 2}, {"navThirdId", 3},
                        {"detail", codec::base64_encode(codec::gzip_compress(*charsets::encode_gb2312(r.dump())))},
                        {"title", "商品"}});
        if (i % kPage == 0) {
            ordered_json body = {{"code", "0"}, {"message", "ok"}, {"data", {{"list", list}, {"id", i}}}};
            pages[std::to_string(i - kPage)] = body.dump();
            list = ordered_json::array();
        }
    }
    return pages;
}

void install_settings(int port) {
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
    (void)Settings::install({{"api", base}, {"api_tb", base}, {"update_url", base + "down_version.html"},
                             {"sign_key", "bench-sign-key-000000"}, {"client_id", "2"}, {"client_secret", "bench"},
                             {"login_key", "bench"}, {"captcha", "0"}, {"tb_token", "bench"}});
}

void fresh_folder(const char* name) {
    const fs::path dir = fs::temp_directory_path() / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::current_path(dir);
    platform::set_program_folder_for_tests(dir);
}

// Where the time goes: one page request, and cleaning its 1,000 rows.
void split() {
    using ms = std::chrono::duration<double, std::milli>;
    auto t0 = std::chrono::steady_clock::now();
    const auto page = archive::get_history(0);
    auto t1 = std::chrono::steady_clock::now();
    for (const auto& row : archive::page_rows(page.result)) (void)archive::make_export_row(row);
    auto t2 = std::chrono::steady_clock::now();
    std::fprintf(stderr, "one page of %d rows: request and parse %.0f ms, cleaning %.0f ms\n", kPage,
                 ms(t1 - t0).count(), ms(t2 - t1).count());
}

double run_alone() {
    fresh_folder("archive_bench_run");
    std::atomic<bool> settled{false};
    archive::ArchiveExport::Callbacks calls;
    calls.settled = [&] { settled = true; };
    archive::ArchiveExport exporter(std::nullopt, ordered_json::object(), calls);
    const auto t0 = std::chrono::steady_clock::now();
    exporter.start();
    while (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs the event loop until it is told to quit, after kick-off, and returns
// the longest time between two 10 ms ticks.
qint64 longest_gap(QApplication& app, const std::function<void()>& kick_off) {
    qint64 worst = 0;
    QElapsedTimer since_tick;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { worst = std::max(worst, since_tick.restart()); });
    ticker.start(10);
    kick_off();
    since_tick.start();
    app.exec();
    return worst;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (!std::freopen("/dev/null", "w", stdout)) return 1;   // the export's own lines
    const auto pages = make_pages();
    httplib::Server server;
    server.Get("/api/user/downRecord", [&](const httplib::Request& req, httplib::Response& res) {
        const auto it = pages.find(req.get_param_value("id"));
        // Not a JSON type, so that cpp-httplib sends the page as it is instead
        // of compressing it on every request (a cost of this server alone).
        res.set_content(it != pages.end() ? it->second : R"({"code":"0","data":{"list":[],"id":0}})",
                        "application/octet-stream");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    install_settings(port);

    split();
    const double alone = run_alone();
    std::fprintf(stderr, "export alone: %d goods in %.2f s = %.0f goods/s\n", kGoods, alone, kGoods / alone);

    // The same ticks on an idle event loop: on a busy machine a thread may
    // wait for a core whatever it does, and this is the floor for the figure below.
    QTimer::singleShot(1500, &app, &QApplication::quit);
    std::fprintf(stderr, "idle event loop for 1.5 s: longest gap %lld ms (10 ms ticks)\n",
                 static_cast<long long>(longest_gap(app, [] {})));

    fresh_folder("archive_bench_page");
    QWidget host;
    ArchiveScreen screen(&host, nullptr);
    host.resize(1400, 900);
    host.show();
    // The first paint (fonts and all) is not part of the export.
    QTimer::singleShot(300, &app, &QApplication::quit);
    app.exec();
    QObject::connect(&screen, &ArchiveScreen::export_settled, &app, &QApplication::quit);
    QElapsedTimer total;
    total.start();
    const qint64 gap = longest_gap(app, [&] { screen.run_btn->click(); });
    const double page_time = static_cast<double>(total.elapsed()) / 1000.0;
    std::fprintf(stderr, "through the page: %d goods in %.2f s = %.0f goods/s; longest GUI stall %lld ms (10 ms ticks)\n",
                 kGoods, page_time, kGoods / page_time, static_cast<long long>(gap));
    server.stop();
    serving.join();
    return 0;
}

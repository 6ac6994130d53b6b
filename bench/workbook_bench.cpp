// Summary workbook throughput: a folder of 10,000 goods files (3 to 30 KB,
// median about 8 KB) read, cleaned, copied into download/txt and written
// into one workbook, as the "商品处理" page's worker does it. Prints the
// files per second of each run and their median, then runs one batch through
// the page and prints the GUI thread's longest stall.
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fstream>
#include <sys/resource.h>
#include <iterator>

#include "common/atomic_file.h"
#include "common/charsets.h"
#include "common/dialogs.h"
#include "fileproc/export_screen.h"
#include "fileproc/export_xlsx.h"
#include "records/goods_record.h"
#include "records/record_cleaning.h"
#include "records/record_text.h"
#include "common/paths.h"
#include "fileproc/export_batch.h"
#include "platform/program_folder.h"
#include "workbook_records.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFiles = 10000;
constexpr int kRuns = 5;

ordered_json category_tree() {
    ordered_json second = ordered_json::object();
    for (int id = 16; id <= 20; ++id) {
        ordered_json third = ordered_json::object();
        for (int leaf = 100; leaf <= 200; ++leaf) third[std::to_string(leaf)] = {{"name", "三级" + std::to_string(leaf)}};
        second[std::to_string(id)] = {{"name", "二级" + std::to_string(id)}, {"child", third}};
    }
    return {{"15", {{"name", "女装"}, {"child", second}}}};
}

using Clock = std::chrono::steady_clock;

// CPU seconds of the whole process so far (all threads, user and system).
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

double ms_since(Clock::time_point& t) {
    const auto now = Clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - t).count();
    t = now;
    return ms;
}

// Where the time of one file goes, on one thread, for the first n files.
void split(const std::vector<fs::path>& files, const export_batch::Context& context, std::size_t n) {
    double read = 0, parse = 0, clean = 0, row = 0, text = 0, write = 0;
    std::vector<export_workbook::Row> rows;
    for (std::size_t i = 0; i < n; ++i) {
        auto t = Clock::now();
        std::ifstream in(files[i], std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!charsets::is_valid_utf8(bytes)) return;
        read += ms_since(t);
        auto record = *record_text::parse(bytes);
        parse += ms_since(t);
        const auto lookup = goods_record::title_lookup_workbook(record);
        if (lookup.title.is_string() && record_cleaning::is_unicode_escape(lookup.title.get<std::string>()))
            record = record_cleaning::process_escape_sequences(record);
        (void)record_cleaning::replace_presale_deep(record);
        clean += ms_since(t);
        rows.push_back(*export_workbook::build_row(record, context.tree, context.link_prefix));
        row += ms_since(t);
        const std::string copy = json_text::pretty(ordered_json::array({std::move(record)}));
        text += ms_since(t);
        (void)create_file_exclusively(context.copy_folder / ("split-" + std::to_string(i) + ".txt"), copy);
        write += ms_since(t);
    }
    auto t = Clock::now();
    (void)export_xlsx::write_workbook(fs::path(files[0]).parent_path() / "split.xlsx", "s", rows);
    const double book = ms_since(t);
    std::printf("one thread, per file (us): read %.1f, parse %.1f, clean %.1f, row %.1f, copy text %.1f, copy write %.1f,"
                " workbook %.1f\n", read * 1000 / n, parse * 1000 / n, clean * 1000 / n, row * 1000 / n, text * 1000 / n,
                write * 1000 / n, book * 1000 / n);
}

// Answers the page's folder chooser and ends the event loop at the result box.
class BenchDialogs : public Dialogs {
public:
    explicit BenchDialogs(fs::path folder) : folder_(std::move(folder)) {}
    void info(QWidget*, const std::string&, const std::string& text) override {
        result = text;
        QApplication::quit();
    }
    void warning(QWidget*, const std::string&, const std::string& text) override { info(nullptr, "", text); }
    void error(QWidget*, const std::string&, const std::string& text) override { info(nullptr, "", text); }
    bool ask_yes_no(QWidget*, const std::string&, const std::string&) override { return true; }
    std::optional<fs::path> choose_folder(QWidget*, const std::string&) override { return folder_; }
    std::optional<fs::path> choose_file(QWidget*, const std::string&, const std::string&) override { return {}; }
    void set_clipboard(const std::string&) override {}
    std::string result;

private:
    fs::path folder_;
};

void through_the_page(QApplication& app, const fs::path& dir, const fs::path& goods) {
    fs::remove_all(dir / "program");
    fs::current_path(dir);
    write_file_atomically(dir / "pdd_category.json", category_tree().dump());
    auto owned = std::make_unique<BenchDialogs>(goods);
    BenchDialogs* answers = owned.get();
    install_dialogs(std::move(owned));

    QWidget host;
    ExportScreen screen(&host, nullptr);
    host.show();
    qint64 worst_gap = 0;
    QElapsedTimer since_tick, total;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { worst_gap = std::max(worst_gap, since_tick.restart()); });
    ticker.start(10);
    since_tick.start();
    total.start();
    screen.import_btn->click();
    since_tick.restart();
    app.exec();
    const double seconds = static_cast<double>(total.elapsed()) / 1000.0;
    std::printf("through the page: %zu files in %.2f s = %.0f files/s; longest GUI stall %lld ms (10 ms ticks)\n",
                kFiles, seconds, kFiles / seconds, static_cast<long long>(worst_gap));
    if (answers->result.find("提取商品总数：" + std::to_string(kFiles)) == std::string::npos)
        std::printf("unexpected result: %s\n", answers->result.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const fs::path dir = fs::temp_directory_path() / "catalogdesk-workbook-bench";
    const fs::path goods = dir / "goods";
    fs::remove_all(dir);
    fs::create_directories(goods);
    platform::set_program_folder_for_tests(dir / "program");

    const auto texts = workbook_bench::make_goods_files(kFiles, 20261216);
    std::vector<std::size_t> sizes;
    std::size_t total_bytes = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        sizes.push_back(texts[i].size());
        total_bytes += texts[i].size();
        if (!write_file_atomically(goods / (std::to_string(i) + ".txt"), texts[i])) return 1;
    }
    std::sort(sizes.begin(), sizes.end());
    std::printf("%zu goods files: median %.1f KB, smallest %.1f KB, largest %.1f KB, %.1f MB in all\n", kFiles,
                sizes[sizes.size() / 2] / 1000.0, sizes.front() / 1000.0, sizes.back() / 1000.0, total_bytes / 1e6);

    export_batch::Context context;
    context.tree = category_tree();
    context.link_prefix = export_workbook::link_prefix("mobile.yangkeduo.com");
    const auto files = export_batch::list_goods_files(goods);
    std::vector<double> rates;
    for (int run = 0; run < kRuns; ++run) {
        fs::remove_all(dir / "program");
        const auto t0 = std::chrono::steady_clock::now();
        const double cpu0 = cpu_seconds();
        context.copy_folder = *export_batch::default_path();
        export_batch::ProgressQueue queue;
        std::vector<export_workbook::Row> rows;
        export_batch::process_thread(*files, goods, context, queue, rows);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const auto messages = queue.take_all();
        if (rows.size() != kFiles || messages.back().excel_path.empty()) {
            std::fprintf(stderr, "run %d: %zu rows, %zu failures\n", run, rows.size(), messages.back().failed);
            return 1;
        }
        const double cpu = cpu_seconds() - cpu0;
        rates.push_back(kFiles / seconds);
        std::printf("run %d: %.3f s, %.0f files/s; %.3f CPU seconds on %.1f cores, %.0f files per CPU second\n", run,
                    seconds, kFiles / seconds, cpu, cpu / seconds, kFiles / cpu);
    }
    split(*files, context, 2000);
    std::sort(rates.begin(), rates.end());
    std::printf("workbook_bench: median %.0f files/s (copies and workbook included)\n", rates[rates.size() / 2]);
    through_the_page(app, dir, goods);
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(dir);
    return 0;
}

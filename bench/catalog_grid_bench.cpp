// The catalogue with a page of 500 goods against the stand-in service:
// GUI-thread time from the reply's hand-over to the grid on screen, the
// longest stretch the GUI thread is busy while the 500 pictures arrive, and
// the peak memory. Prints one line per figure.
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "common/http.h"

#include "catalog/card_frame.h"
#include "catalog/catalog_screen.h"
#include "catalog/picture_label.h"
#include "common/json_text.h"
#include "common/ui.h"
#include "common/workers.h"
#include "store/account_client.h"
#include "store/catalog_client.h"
#include "store/settings.h"

namespace {

long peak_rss_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

int pictures_shown(const CatalogScreen& s) {
    int n = 0;
    for (CardFrame* c : s.all_item_frames)
        if (c->picture && !c->picture->pixmap().isNull()) ++n;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::apply_arc_theme(app);
    // The stand-in runs as a process of its own, as it does for the program,
    // so that the memory figure is the catalogue's alone.
    const std::string folder = QCoreApplication::applicationDirPath().toStdString();
    const std::string settings_file = folder + "/bench-settings.json";
    std::remove(settings_file.c_str());
    const pid_t child = fork();
    if (child == 0) {
        const std::string exe = folder + "/standin_service";
        int devnull = ::open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        execl(exe.c_str(), exe.c_str(), "--port", "0", "--write-settings", settings_file.c_str(), nullptr);
        _exit(127);
    }
    for (int i = 0; i < 200 && !std::filesystem::exists(settings_file); ++i) QTest::qWait(50);
    if (!Settings::load_from(settings_file).ok()) {
        std::fprintf(stderr, "the stand-in service did not start\n");
        kill(child, SIGTERM);
        return 1;
    }
    const auto login = AccountClient("13800000000", "demo1234").login();
    AppConsts().modify_token("Bearer " + login["data"]["accessToken"].get<std::string>());

    // The reply as the search worker prepares it.
    SearchForm form;
    form.per_page = "500";
    const auto reply = CatalogClient().list(search_params(form, Settings::text("sign_key")));
    const auto goods = reply_goods(reply);
    if (!goods || goods->size() != 500) {
        std::fprintf(stderr, "expected 500 goods\n");
        return 1;
    }
    std::vector<GoodsItem> items = load_data(*goods, Settings::text("placeholder_image"));
    // The stand-in draws each sample picture once; have that done before measuring.
    std::set<std::string> urls;
    for (const auto& g : items) urls.insert(g.image);
    for (const auto& url : urls) {
        http::Request r;
        r.url = url;
        http::perform(r);
    }

    const long before_kb = peak_rss_kb();
    QWidget host;
    host.resize(1400, 900);
    CatalogScreen screen(&host, nullptr);
    screen.resize(1400, 900);
    host.show();
    QApplication::processEvents();

    QElapsedTimer timer;
    timer.start();
    screen.data = items;
    screen.create_image_text_list(nullptr);
    QApplication::processEvents();
    const qint64 build_ms = timer.elapsed();
    std::printf("cards: %zu\n", screen.all_item_frames.size());
    std::printf("grid of 500 cards on the GUI thread: %lld ms\n", static_cast<long long>(build_ms));
    std::fflush(stdout);

    // A heartbeat every 5 ms: the longest gap is the longest busy stretch.
    qint64 last = timer.elapsed(), longest = 0;
    QTimer beat;
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = timer.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    beat.start(5);
    const bool all = QTest::qWaitFor([&] { return pictures_shown(screen) == 500; }, qEnvironmentVariableIntValue("BENCH_WAIT_MS") > 0 ? qEnvironmentVariableIntValue("BENCH_WAIT_MS") : 120000);
    const qint64 pictures_ms = timer.elapsed() - build_ms;
    beat.stop();

    std::printf("pictures shown: %d in %lld ms%s\n", pictures_shown(screen), static_cast<long long>(pictures_ms),
                all ? "" : " (not all)");
    std::printf("longest GUI-thread stretch while pictures arrived: %lld ms\n", static_cast<long long>(longest));
    std::printf("peak memory: %ld MB (%ld MB before the screen was built)\n", peak_rss_kb() / 1024, before_kb / 1024);
    std::fflush(stdout);
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    std::_Exit(0);
}

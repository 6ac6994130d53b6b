// The main window in a process of its own, closed from outside, ending the
// way the program does:
//   shell_close_child <folder> <settings file> <session token> catalog|links
// catalog: the catalogue page alone; once its first search is shown, the
//          first three goods are selected and "下载" is pressed.
// links:   the two link pages, each starting its run at once.
// The window is closed when a file "close-now" appears in the folder. Printed
// when the event loop has ended: "longest_stall_ms=N", the longest time the
// loop went without running its timers from the close on.
#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "catalog/catalog_screen.h"
#include "common/dialogs.h"
#include "linkparse/duolink_screen.h"
#include "linkparse/taolink_screen.h"
#include "platform/program_folder.h"
#include "startup/program_entry.h"
#include "startup/shell_pages.h"
#include "startup/shell_screen.h"
#include "store/app_consts.h"
#include "store/settings.h"

namespace {

// Boxes are printed and questions answered no: nothing here may wait for a user.
class PrintedDialogs : public Dialogs {
public:
    void info(QWidget*, const std::string& t, const std::string& x) override { box(t, x); }
    void warning(QWidget*, const std::string& t, const std::string& x) override { box(t, x); }
    void error(QWidget*, const std::string& t, const std::string& x) override { box(t, x); }
    bool ask_yes_no(QWidget*, const std::string& t, const std::string& x) override {
        box(t, x);
        return false;
    }
    std::optional<std::filesystem::path> choose_folder(QWidget*, const std::string&) override { return {}; }
    std::optional<std::filesystem::path> choose_file(QWidget*, const std::string&, const std::string&) override {
        return {};
    }
    void set_clipboard(const std::string&) override {}

private:
    static void box(const std::string& title, const std::string& text) {
        std::printf("box: %s / %s\n", title.c_str(), text.c_str());
    }
};

std::vector<PageSpec> pages_named(std::initializer_list<std::string> names) {
    std::vector<PageSpec> out;
    for (const auto& page : shell_pages())
        for (const auto& n : names)
            if (page.page_class == n) out.push_back(page);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    QApplication app(argc, argv);
    const std::filesystem::path dir = argv[1];
    std::filesystem::current_path(dir);
    platform::set_program_folder_for_tests(dir);
    if (!Settings::load_from(argv[2])) return 3;
    AppConsts().modify_token(argv[3]);
    install_dialogs(std::make_unique<PrintedDialogs>());
    const std::string mode = argv[4];

    auto* shell = new ShellScreen(mode == "catalog" ? pages_named({"CatalogScreen"})
                                                    : pages_named({"DuolinkScreen", "TaolinkScreen"}));
    shell->resize(1200, 800);
    shell->show();
    if (mode == "catalog") {
        auto* catalog = static_cast<CatalogScreen*>(shell->page("CatalogScreen"));
        QObject::connect(catalog, &CatalogScreen::search_finished, catalog, [catalog] {
            if (catalog->data.size() < 3 || !catalog->selected_data.empty()) return;
            catalog->selected_data.assign(catalog->data.begin(), catalog->data.begin() + 3);
            catalog->down();
        });
    } else {
        for (const char* name : {"DuolinkScreen", "TaolinkScreen"}) static_cast<LinkScreen*>(shell->page(name))->start_parse();
    }

    using Clock = std::chrono::steady_clock;
    QPointer<ShellScreen> window(shell);
    bool closed = false;
    Clock::time_point last_tick{};
    long long longest_ms = 0;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        if (closed) {
            longest_ms = std::max<long long>(
                longest_ms, std::chrono::duration_cast<std::chrono::milliseconds>(now - last_tick).count());
        } else if (window && std::filesystem::exists(dir / "close-now")) {
            closed = true;
            // The close runs from the loop, like a click on the window's close box.
            QTimer::singleShot(0, window, [window] {
                if (window) window->close();
            });
        }
        last_tick = now;
    });
    tick.start();

    const int code = app.exec();
    std::printf("longest_stall_ms=%lld\n", longest_ms);
    return catalogdesk_end_program(code);
}

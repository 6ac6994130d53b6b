// The program of the modular packaging: loads the start-up module by name
// from the folder it lies in and runs the start-up window.
#include <QApplication>
#include <QWidget>

#include <cstdio>

#include "launcher/module_loader.h"
#include "startup/program_entry.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString folder = QCoreApplication::applicationDirPath();

    auto prepare = module_loader::function<decltype(&catalogdesk_prepare_program)>(folder, "signin_screen",
                                                                                   "catalogdesk_prepare_program");
    auto start = module_loader::function<decltype(&catalogdesk_start_window)>(folder, "signin_screen",
                                                                              "catalogdesk_start_window");
    auto end = module_loader::function<decltype(&catalogdesk_end_program)>(folder, "signin_screen",
                                                                           "catalogdesk_end_program");
    for (const auto* step : {&prepare.error(), &start.error(), &end.error()}) {
        if (step->empty()) continue;
        // No window opens: the loader's report and a failed exit.
        std::fprintf(stderr, "%s\n", step->c_str());
        return 1;
    }

    prepare.value()();
    QWidget* window = start.value()(folder.toUtf8().constData());
    window->show();
    return end.value()(app.exec());
}

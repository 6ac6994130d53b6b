#include "startup/program_entry.h"

#include <QApplication>
#include <QPointer>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/ui.h"
#include "common/workers.h"
#include "startup/qt_translations.h"
#include "startup/sibling_modules.h"
#include "startup/signin_screen.h"
#include "store/sqlite_cache.h"

void catalogdesk_prepare_program() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) ui::apply_arc_theme(*app);
    // Without Qt's translation files the program starts all the same.
    if (auto* app = QCoreApplication::instance())
        qt_translations::load_qt_translations(*app, qt_translations::translation_folders());
    ui::install_qt_dialogs();
}

QWidget* catalogdesk_start_window(const char* module_folder) {
    if (module_folder) set_module_folder(module_folder);
    return new SigninScreen;
}

int catalogdesk_end_program(int exit_code) {
    // Windows still alive own threads the program waits for (the download
    // consumer, the profile load, searches): destroying them joins those.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::vector<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (!w->parentWidget()) windows.emplace_back(w);
    for (auto& w : windows) delete w.data();

    // The database file whole by itself, with no log left beside it: a copy
    // of it is a full copy.
    SQLiteCache::close_all_connections();

    // Workers that end with the process (initialisation, sign-in, update
    // check) may still be waiting on the network: end without waiting.
    std::fflush(stdout);
    if (workers::running_detached() > 0) std::_Exit(exit_code);
    return exit_code;
}

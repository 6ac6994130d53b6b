// The single-executable packaging: the start-up window, then the event loop.
#include <QApplication>
#include <QPointer>

#include <vector>

#include <cstdio>
#include <cstdlib>

#include "common/ui.h"
#include "common/workers.h"
#include "startup/signin_screen.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ui::apply_arc_theme(app);
    ui::install_qt_dialogs();

    auto* screen = new SigninScreen;   // deletes itself when closed
    screen->show();
    const int rc = app.exec();

    // Windows still alive own threads the program waits for (the download
    // consumer, the profile load, searches): destroying them joins those.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::vector<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (!w->parentWidget()) windows.emplace_back(w);
    for (auto& w : windows) delete w.data();

    // Workers that end with the process (initialisation, sign-in, update
    // check) may still be waiting on the network: end without waiting.
    std::fflush(stdout);
    if (workers::running_detached() > 0) std::_Exit(rc);
    return rc;
}

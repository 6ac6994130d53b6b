// The single-executable packaging: the start-up window, then the event loop.
#include <QApplication>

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

    // Workers that end with the process (initialisation, sign-in, update
    // check) may still be waiting on the network: end without waiting.
    std::fflush(stdout);
    if (workers::running_detached() > 0) std::_Exit(rc);
    return rc;
}

// The single-executable packaging: the start-up window, then the event loop.
#include <QApplication>
#include <QWidget>

#include "startup/program_entry.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    catalogdesk_prepare_program();
    QWidget* screen = catalogdesk_start_window(nullptr);
    screen->show();
    return catalogdesk_end_program(app.exec());
}

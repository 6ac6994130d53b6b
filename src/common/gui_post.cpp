/*
 * Queues a call to run later on the application object's thread; with no application it is
 * dropped.
 */
#include <QCoreApplication>
#include <QMetaObject>

#include "common/ui.h"

namespace ui {
void post(std::function<void()> call) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
}
}  // namespace ui

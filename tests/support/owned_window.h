#pragma once
// Whether a window belongs to `main` the way the window system keeps it above
// `main`: a dialog or tool window of it, transient for it.
#include <QWidget>
#include <QWindow>

inline bool owned_window(const QWidget* window, const QWidget* main) {
    const Qt::WindowType type = window->windowType();
    return window->isWindow() && (type == Qt::Dialog || type == Qt::Tool) && main->windowHandle() &&
           window->windowHandle() && window->windowHandle()->transientParent() == main->windowHandle();
}

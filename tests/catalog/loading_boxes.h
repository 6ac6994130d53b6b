#pragma once
// The loading boxes "加载中..." on show, for the catalogue's tests.
#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <QWindow>

#include <vector>

inline std::vector<QWidget*> loading_boxes() {
    std::vector<QWidget*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // The box's own label, not one of a window the box belongs to.
        const auto* label = w->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
        if (w->isVisible() && label && label->text() == QString::fromUtf8("加载中...")) boxes.push_back(w);
    }
    return boxes;
}

// A box that belongs to `main`: a borderless tool window of it, stacked over
// it by the window system, that leaves the other windows usable.
inline bool box_of(const QWidget* box, const QWidget* main) {
    return box->parentWidget() == main && box->isWindow() && box->windowType() == Qt::Tool &&
           (box->windowFlags() & Qt::FramelessWindowHint) && !box->isModal() &&
           main->windowHandle() && box->windowHandle() && box->windowHandle()->transientParent() == main->windowHandle();
}

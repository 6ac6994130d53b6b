#pragma once
// The page protocol of the main window: a page is built once with the
// container and the main window, and its display() runs each time it is raised.
#include <QWidget>

class IconLabel;

// What pages see of the main window: the two balance labels they rewrite
// after a charge ("积分:" / "钻石:" and the new figure), on the GUI thread.
class PageController {
public:
    virtual ~PageController() = default;
    IconLabel* score = nullptr;
    IconLabel* score1 = nullptr;
};

class Page : public QWidget {
public:
    Page(QWidget* container, PageController* controller) : QWidget(container), controller(controller) {}
    // Runs on the GUI thread each time the page is raised; must not block.
    virtual void display() {}
    // The main window is closing: stop work the way the page's stop button does.
    virtual void shutdown() {}

protected:
    PageController* controller;
};

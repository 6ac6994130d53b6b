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

// What a page still has going while the main window closes.
enum class CloseWait {
    Done,            // nothing: the program may end
    UntilDeadline,   // work the next start settles when it is cut (a link run, its charge)
    UntilFinished,   // work that must not be cut (a charge report on its way, a download's queued rows)
};

class Page : public QWidget {
public:
    Page(QWidget* container, PageController* controller) : QWidget(container), controller(controller) {}
    // Runs on the GUI thread each time the page is raised; must not block.
    virtual void display() {}
    // The main window is closing: stop work the way the page's stop button
    // does. Every page is told at once, so this must return at once.
    virtual void shutdown() {}
    // Asked on the GUI thread, again and again, after shutdown(); must not block.
    virtual CloseWait close_wait() const { return CloseWait::Done; }

protected:
    PageController* controller;
};

#include "catalog/splash_box.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "common/ui.h"

namespace {
// Shows the box while its page is on show and hides it while another page
// (or nothing) is. A child of the box, so it goes with it.
class PageFollower : public QObject {
public:
    PageFollower(QWidget* box, QWidget* page) : QObject(box), box_(box) { page->installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show) box_->show();
        else if (event->type() == QEvent::Hide) box_->hide();
        return false;
    }

private:
    QWidget* box_;
};
}  // namespace

SplashBox::SplashBox(QWidget* owner) {
    root = new QWidget(owner ? owner->window() : nullptr,
                       Qt::FramelessWindowHint | Qt::Tool | Qt::WindowDoesNotAcceptFocus);
    root->setAttribute(Qt::WA_ShowWithoutActivating);
    ui::set_background(root, "#ffffff");
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 40, 0, 40);
    auto* label = new QLabel("加载中...", root);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    center_window(root, 200, 100);
    if (owner) new PageFollower(root, owner);
    // A box of a page that is not on show waits until it is.
    if (!owner || owner->isVisible()) root->show();
}

SplashBox::~SplashBox() { close(); }

void SplashBox::center_window(QWidget* window, int width, int height) { ui::center_on_screen(window, width, height); }

void SplashBox::close() {
    delete root.data();
    root = nullptr;
}

#include "catalog/splash_box.h"

#include <QLabel>
#include <QVBoxLayout>

#include "common/ui.h"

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
    root->show();
}

SplashBox::~SplashBox() { close(); }

void SplashBox::center_window(QWidget* window, int width, int height) { ui::center_on_screen(window, width, height); }

void SplashBox::close() {
    delete root.data();
    root = nullptr;
}

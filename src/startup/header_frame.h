#pragma once
// The main window's header: labels keep fixed distances from its right edge.
#include <QFrame>

#include <vector>

class HeaderFrame : public QFrame {
public:
    using QFrame::QFrame;

    // Places the label's left edge `from_right` pixels left of the right edge,
    // centred vertically; width 0 keeps the label's natural width.
    void place(QWidget* label, int from_right, int width) {
        items_.push_back({label, from_right, width});
        layout_items();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QFrame::resizeEvent(event);
        layout_items();
    }

private:
    struct Item { QWidget* label; int from_right; int width; };
    void layout_items() {
        for (const auto& item : items_) {
            const QSize hint = item.label->sizeHint();
            const int w = item.width > 0 ? item.width : hint.width();
            item.label->setGeometry(width() - item.from_right, (height() - hint.height()) / 2, w, hint.height());
        }
    }
    std::vector<Item> items_;
};

#pragma once
// The main window's header: labels keep fixed distances from its right edge.
#include <QEvent>
#include <QFrame>

#include <algorithm>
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
    // A label whose text changed (the profile arrives later) asks its parent
    // for a new layout: its width follows the new text.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) layout_items();
        return QFrame::event(event);
    }

private:
    struct Item { QWidget* label; int from_right; int width; };
    void layout_items() {
        for (const auto& item : items_) {
            const QSize hint = item.label->sizeHint();
            int w = hint.width();
            if (item.width > 0) {
                // A given width grows to the text (a long user name) but never
                // into the next label or past the window's right edge.
                int room = item.from_right - kEdge;
                for (const auto& other : items_)
                    if (other.from_right < item.from_right) room = std::min(room, item.from_right - other.from_right);
                w = std::min(std::max(item.width, hint.width()), std::max(item.width, room));
            }
            item.label->setGeometry(width() - item.from_right, (height() - hint.height()) / 2, w, hint.height());
        }
    }
    static constexpr int kEdge = 8;
    std::vector<Item> items_;
};

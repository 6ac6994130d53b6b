/*
 * Lays items out in wrapping rows. arrange makes one pass over the items and either only measures,
 * for heightForWidth, or also places each item at its size hint, for setGeometry. Both therefore
 * follow the same wrapping rule.
 */
#include "common/flow_layout.h"

#include <QWidget>

#include <algorithm>

FlowLayout::FlowLayout(QWidget* parent, int h_spacing, int v_spacing)
    : QLayout(parent), h_spacing_(h_spacing), v_spacing_(v_spacing) {}

// The layout owns its items: each taken item is deleted until takeAt gives null.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

QSize FlowLayout::minimumSize() const {
    // As narrow as the widest item: everything else can wrap.
    QSize size;
    for (const QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
    const QMargins m = contentsMargins();
    const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    int x = area.x();
    int y = area.y();
    int line_height = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint();
        // Wraps only when the row already holds an item, so an over-wide item still gets a row of
        // its own. E.g. area 0..99, x at 60, hint 50: 110 > 100, so it wraps.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            x = area.x();
            y += line_height + v_spacing_;
            line_height = 0;
        }
        if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + h_spacing_;
        line_height = std::max(line_height, hint.height());
    }
    // Counts from rect's top through the last row; the top margin is already inside y.
    return y + line_height - rect.y() + m.bottom();
}

/*
 * Paints a pixmap at the left edge, vertically centred, then the label's text 2 pixels after it,
 * or from the left edge when no pixmap is set. The size hint covers both plus a 4-pixel margin, so
 * set_icon asks for a new layout as well as a repaint.
 */
#pragma once
// A label with a picture to the left of its text; the text stays plain text.
#include <QPainter>
#include <QPixmap>

#include "common/click_label.h"

class IconLabel : public ClickLabel {
public:
    explicit IconLabel(const QString& text, QWidget* parent = nullptr) : ClickLabel(text, parent) {
        setTextFormat(Qt::PlainText);
    }

    void set_icon(const QPixmap& icon) {
        icon_ = icon;
        // Needed because sizeHint depends on the pixmap's size; without it the layout keeps the
        // old size.
        updateGeometry();
        update();
    }
    bool has_icon() const { return !icon_.isNull(); }

    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        // For example, a 16-pixel icon and 50 pixels of text give 16 + 50 + 4 = 70.
        const int w = icon_.width() + fm.horizontalAdvance(text()) + 4;
        return {w, std::max(icon_.height(), fm.height()) + 4};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Fills the whole background first, since this paintEvent draws everything itself.
        p.fillRect(rect(), palette().color(backgroundRole()));
        int x = 0;
        if (!icon_.isNull()) {
            p.drawPixmap(0, (height() - icon_.height()) / 2, icon_);
            x = icon_.width() + 2;
        }
        p.setPen(palette().color(foregroundRole()));
        p.setFont(font());
        p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    QPixmap icon_;
};

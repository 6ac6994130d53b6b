#pragma once
// One goods card of the grid: a fixed-size frame whose border shows whether
// it is selected. Cards are many (up to 500 a page), so they paint their own
// look instead of carrying style sheets.
#include <QFrame>
#include <QPainter>

class PictureLabel;

class CardFrame : public QFrame {
public:
    CardFrame(QWidget* parent, int index) : QFrame(parent), index(index) { setFixedSize(138, 230); }

    void set_selected(bool selected) {
        if (selected_ == selected) return;
        selected_ = selected;
        update();
    }
    bool looks_selected() const { return selected_; }

    const int index;   // position of its goods in the page's data
    PictureLabel* picture = nullptr;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        p.setPen(QColor(selected_ ? "#393D49" : "white"));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }

private:
    bool selected_ = false;
};

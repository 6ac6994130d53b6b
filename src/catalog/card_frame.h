#pragma once
// One goods card of the grid: a fixed-size frame whose border shows whether
// it is selected.
#include <QFrame>

class PictureLabel;

class CardFrame : public QFrame {
public:
    CardFrame(QWidget* parent, int index) : QFrame(parent), index(index) {
        setObjectName("card");
        setFixedSize(138, 230);
        set_selected(false);
    }
    void set_selected(bool selected) {
        selected_ = selected;
        setStyleSheet(QString("#card { background: #ffffff; border: 1px solid %1; }")
                          .arg(selected ? "#393D49" : "white"));
    }
    bool looks_selected() const { return selected_; }

    const int index;   // position of its goods in the page's data
    PictureLabel* picture = nullptr;

private:
    bool selected_ = false;
};

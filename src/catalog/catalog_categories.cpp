// The category box of the catalogue page.
#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QResizeEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>

#include "catalog/catalog_screen.h"
#include "common/diagnostics.h"
#include "common/ui.h"

namespace {

const char* const kTreeFile = "pdd_category.json";

QFont simhei() {
    QFont f;
    f.setFamilies({"SimHei", "黑体", ui::chinese_font_family()});
    f.setPointSize(10);
    return f;
}

QLabel* header_label(QWidget* parent, const QString& text, bool blue) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(simhei());
    l->setStyleSheet(blue ? "background: #ffffff; color: blue;" : "background: #ffffff;");
    return l;
}

// A button row lays its buttons out again whenever its width changes.
class ButtonRow : public QFrame {
public:
    ButtonRow(QWidget* parent, CatalogScreen* screen) : QFrame(parent), screen_(screen) {
        ui::set_background(this, "#ffffff");
    }

protected:
    void resizeEvent(QResizeEvent* e) override {
        QFrame::resizeEvent(e);
        if (e->oldSize().width() != width()) screen_->arrange_category_radios(this, width());
    }

private:
    CatalogScreen* screen_;
};

}  // namespace

void CatalogScreen::build_category_box(QVBoxLayout* outer) {
    radio_frame = new QFrame(this);
    radio_frame->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    radio_frame->setFrameShape(QFrame::Panel);
    radio_frame->setFrameShadow(QFrame::Sunken);
    radio_frame->setLineWidth(1);
    ui::set_background(radio_frame, "#ffffff");
    auto* box = new QVBoxLayout(radio_frame);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);

    auto* row1 = new QHBoxLayout;
    row1->setContentsMargins(10, 2, 10, 2);
    row1->setSpacing(20);
    row1->addWidget(header_label(radio_frame, "一级类目:", false));
    first_label = header_label(radio_frame, "全部", true);
    row1->addWidget(first_label);
    category_toggle_btn = new QToolButton(radio_frame);
    category_toggle_btn->setText("▶");
    category_toggle_btn->setAutoRaise(true);
    category_toggle_btn->setFixedWidth(category_toggle_btn->fontMetrics().horizontalAdvance("00") + 12);
    row1->addWidget(category_toggle_btn);
    row1->addStretch(1);
    box->addLayout(row1);

    auto* row2 = new QHBoxLayout;
    row2->setContentsMargins(10, 2, 10, 2);
    row2->setSpacing(20);
    row2->addWidget(header_label(radio_frame, "二级类目:", false));
    second_label = header_label(radio_frame, "全部", true);
    row2->addWidget(second_label);
    row2->addStretch(1);
    box->addLayout(row2);

    category_frame1 = new ButtonRow(radio_frame, this);
    category_frame2 = new ButtonRow(radio_frame, this);
    for (QFrame* f : {category_frame1, category_frame2}) {
        box->addWidget(f);
        f->hide();
    }
    auto* wrap = new QVBoxLayout;
    wrap->setContentsMargins(10, 5, 10, 5);
    wrap->addWidget(radio_frame);
    outer->addLayout(wrap);

    connect(category_toggle_btn, &QToolButton::clicked, this, &CatalogScreen::toggle_categories);
    create_radio_buttons();
    QTimer::singleShot(100, this, &CatalogScreen::init_category_layout);
}

void CatalogScreen::make_category_buttons(QFrame* row, const std::vector<CategoryChoice>& choices,
                                          std::vector<QRadioButton*>& radios, bool first_level) {
    for (QRadioButton* r : radios) delete r;
    radios.clear();
    auto* group = row->findChild<QButtonGroup*>();
    if (!group) group = new QButtonGroup(row);
    const std::int64_t chosen = first_level ? first_option : second_option;
    for (const auto& choice : choices) {
        // Names are plain text: a "&" must not turn into a shortcut mark.
        auto* r = new QRadioButton(ui::qs(choice.name).replace("&", "&&"), row);
        r->setStyleSheet("background: #ffffff;");
        r->setChecked(choice.id == chosen);
        group->addButton(r);
        const std::int64_t id = choice.id;
        // A click on the chosen button counts as a choice too.
        connect(r, &QRadioButton::clicked, this, [this, id, first_level] {
            if (first_level) on_first_change(id);
            else on_second_change(id);
        });
        radios.push_back(r);
    }
}

void CatalogScreen::create_radio_buttons() {
    auto choices = first_level_choices(kTreeFile);
    if (!choices) {
        print_line("加载一级分类失败: " + choices.error());
        pdd_first_category = all_only();
    } else {
        pdd_first_category = std::move(choices.value());
    }
    make_category_buttons(category_frame1, pdd_first_category, category_radios1, true);
}

void CatalogScreen::toggle_categories() {
    if (categories_expanded) {
        category_frame1->hide();
        category_frame2->hide();
        category_toggle_btn->setText("▶");
        categories_expanded = false;
    } else {
        category_frame1->show();
        category_frame2->setVisible(first_option != 0);
        category_toggle_btn->setText("▼");
        categories_expanded = true;
        init_category_layout();
    }
}

void CatalogScreen::second_category_init(std::int64_t first_id) {
    for (QRadioButton* r : category_radios2) delete r;
    category_radios2.clear();
    auto choices = second_level_choices(kTreeFile, first_id);
    if (!choices) {
        print_line("加载二级分类失败: " + choices.error());
        pdd_second_category = all_only();
    } else {
        pdd_second_category = std::move(choices.value());
    }
    second_option = 0;
    make_category_buttons(category_frame2, pdd_second_category, category_radios2, false);
    arrange_category_radios(category_frame2, category_frame2->width());
}

void CatalogScreen::on_first_change(std::int64_t id) {
    first_option = id;
    second_category_init(id);
    first_label->setText(ui::qs(get_selected_first_category_text()));
    second_label->setText("全部");
    if (!categories_expanded) {
        category_frame1->show();
        category_toggle_btn->setText("▼");
        categories_expanded = true;
    }
    category_frame2->show();
    init_category_layout();
    arrange_category_radios(category_frame2, category_frame2->width());
    perform_search();
}

void CatalogScreen::on_second_change(std::int64_t id) {
    second_option = id;
    second_label->setText(ui::qs(get_selected_second_category_text()));
    perform_search();
}

std::string CatalogScreen::get_selected_first_category_text() const {
    for (const auto& c : pdd_first_category)
        if (c.id == first_option) return c.name;
    return "未知一级类目";
}

std::string CatalogScreen::get_selected_second_category_text() const {
    for (const auto& c : pdd_second_category)
        if (c.id == second_option) return c.name;
    return "未知二级类目";
}

void CatalogScreen::arrange_category_radios(QFrame* row, int width) {
    if (row != category_frame1 && row != category_frame2) return;
    const auto& radios = row == category_frame1 ? category_radios1 : category_radios2;
    if (radios.empty()) return;
    int widest = 0;
    for (QRadioButton* r : radios) widest = std::max(widest, r->sizeHint().width());
    const int per = buttons_per_line(width, widest, static_cast<int>(radios.size()));
    if (per == 0) {
        for (QRadioButton* r : radios) r->hide();
        return;
    }
    const int cell = widest + 10;
    int line_height = 0;
    for (QRadioButton* r : radios) line_height = std::max(line_height, r->sizeHint().height() + 6);
    for (std::size_t i = 0; i < radios.size(); ++i) {
        const int line = static_cast<int>(i) / per;
        const int column = static_cast<int>(i) % per;
        radios[i]->move(10 + column * cell + 5, line * line_height + 3);
        radios[i]->resize(radios[i]->sizeHint());
        radios[i]->show();
    }
    const int lines = (static_cast<int>(radios.size()) + per - 1) / per;
    row->setFixedHeight(lines * line_height + 4);
}

void CatalogScreen::init_category_layout() {
    arrange_category_radios(category_frame1, category_frame1->width());
    if (first_option != 0) arrange_category_radios(category_frame2, category_frame2->width());
}

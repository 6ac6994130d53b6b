// The catalogue's card grid: layout, pictures, selection and paging.
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

#include "catalog/card_frame.h"
#include "catalog/catalog_screen.h"
#include "catalog/picture_label.h"
#include "catalog/splash_box.h"
#include "common/diagnostics.h"
#include "common/dialogs.h"
#include "common/text_rules.h"
#include "common/ui.h"

namespace {

// A plain-text label of a card at a fixed place; returns the y below it.
int place_text(QLabel* l, int y, int width = 130) {
    // Plain text keeps a goods title that looks like markup from being drawn as rich text.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    // A label that cannot give a height for its width reports 0 or less, so its size hint's height
    // is used instead.
    const int h = l->heightForWidth(width);
    l->setGeometry(5, y, width, h > 0 ? h : l->sizeHint().height());
    return y + l->height() + 2;
}

// The palette is taken by value and the changed copy is returned; the text colour is left alone
// when none is given.
QPalette coloured(QPalette p, const char* background, const char* text = nullptr) {
    p.setColor(QPalette::Window, QColor(background));
    if (text) p.setColor(QPalette::WindowText, QColor(text));
    return p;
}

}  // namespace

// This replaces the whole scroll area. The filter comes off before the delete so the dying
// viewport sends no events into `eventFilter`.
void CatalogScreen::create_image_text_list(SplashBox*) {
    set_page_label();
    // The old grid goes whole; its cards leave the selection, their goods stay.
    selected_items.clear();
    all_item_frames.clear();
    if (QScrollArea* old = canvas) {
        canvas = nullptr;   // no layout work on a grid that is going
        old->viewport()->removeEventFilter(this);
        delete old;
    }
    canvas = new QScrollArea(grid_area);
    canvas->setFrameShape(QFrame::NoFrame);
    canvas->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    canvas->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    canvas->setWidgetResizable(false);
    ui::set_background(canvas->viewport(), "#fff");
    canvas->setMinimumHeight(0);
    canvas->viewport()->installEventFilter(this);
    card_frame = new QWidget;
    ui::set_background(card_frame, "#fff");
    new QGridLayout(card_frame);
    canvas->setWidget(card_frame);
    grid_area->layout()->addWidget(canvas);
    // `all_item_frames` is empty now, so the refresh below always builds the cards, whatever the
    // column count.
    max_columns = 1;
    refresh_item_layout();
}

CardFrame* CatalogScreen::make_card(int index) {
    GoodsItem& goods = data[static_cast<std::size_t>(index)];
    // The decoded title is written back into `data`, so the goods a click later copies into
    // `selected_data` carries it.
    convert_escaped_title(goods.raw);
    auto texts = card_texts(goods.raw);
    // This returns before any widget is made, so an unreadable goods leaves nothing behind in the
    // grid.
    if (!texts) return nullptr;

    auto* card = new CardFrame(card_frame, index);
    card->picture = new PictureLabel(card);
    card->picture->setGeometry(9, 5, 120, 120);
    update_image_label(card->picture, goods.image, 120);

    // The title starts at 128, three pixels below the 120-pixel picture placed at y 5.
    int y = place_text(new QLabel(ui::qs(texts->title), card), 128);
    auto* price_row = new QWidget(card);
    price_row->setAutoFillBackground(true);
    price_row->setPalette(coloured(card->palette(), "#E6F1FB"));
    auto* price = new QLabel(ui::qs(texts->price), price_row);
    price->setPalette(coloured(price_row->palette(), "#E6F1FB", "#FF5722"));
    auto* sales = new QLabel(ui::qs(texts->sales), price_row);
    sales->setPalette(coloured(price_row->palette(), "#E6F1FB", "#888780"));
    const int row_h = price->sizeHint().height();
    price_row->setGeometry(5, y, 128, row_h);
    price->setGeometry(0, 0, price->sizeHint().width(), row_h);
    // The sales text is aligned to the right end of the 128-pixel row, with the price on its left.
    sales->setGeometry(128 - sales->sizeHint().width(), 0, sales->sizeHint().width(), row_h);
    y += row_h + 2;
    y = place_text(new QLabel(ui::qs(texts->id), card), y);
    place_text(new QLabel(ui::qs(texts->date), card), y);

    // Every child of the card carries its index and this filter, so a press or a wheel turn on any
    // label reaches `eventFilter`.
    for (QWidget* w : card->findChildren<QWidget*>()) {
        w->setProperty("card_index", index);
        w->installEventFilter(this);
    }
    return card;
}

int CatalogScreen::canvas_width() const {
    if (canvas->isVisible()) return canvas->viewport()->width();
    // A canvas made a moment ago has no geometry until its layout runs: take
    // the width its area gives it, less the scroll bar that is always shown.
    const QMargins m = grid_area->layout()->contentsMargins();
    const int area = grid_area->contentsRect().width() - m.left() - m.right();
    const int bar = canvas->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, canvas);
    // For example, an area 700 wide with no margins and a 15-pixel bar gives 685.
    return std::max(0, area - bar);
}

void CatalogScreen::refresh_item_layout() {
    if (!canvas || data.empty()) return;
    const int width = canvas_width();
    const int columns = column_count(width);
    // A new width that keeps the column count, such as 685 becoming 690 (4 columns both times),
    // rebuilds nothing.
    if (columns == max_columns && !all_item_frames.empty()) return;
    max_columns = columns;
    // The rebuilt cards start unselected, but `selected_data` keeps its goods.
    selected_items.clear();
    for (CardFrame* c : all_item_frames) delete c;
    all_item_frames.clear();

    auto* grid = static_cast<QGridLayout*>(card_frame->layout());
    // ITEM_PADX and ITEM_PADY around every card.
    grid->setContentsMargins(ITEM_PADX, ITEM_PADY, ITEM_PADX, ITEM_PADY);
    grid->setHorizontalSpacing(2 * ITEM_PADX);
    grid->setVerticalSpacing(2 * ITEM_PADY);
    grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    for (int i = 0; i < static_cast<int>(data.size()); ++i) {
        CardFrame* card = make_card(i);
        if (!card) {
            // A goods the card cannot show ends the run; the cards made so far stay.
            // They stay clickable: the goods list keeps exactly their goods.
            auto texts = card_texts(data[static_cast<std::size_t>(i)].raw);
            // Recomputing `card_texts` gives the reason for the failure, since `make_card` returns
            // null only when those texts fail.
            print_line("搜索失败: " + texts.error());
            data.resize(static_cast<std::size_t>(i));
            break;
        }
        // Cards fill row by row: with 4 columns, index 9 goes to row 2, column 1.
        grid->addWidget(card, i / columns, i % columns);
        all_item_frames.push_back(card);
    }
    // The scroll area does not resize its widget, so the frame must size itself to its cards for
    // the scroll range to cover them all.
    card_frame->adjustSize();
    canvas->verticalScrollBar()->setSingleStep(std::max(1, canvas->viewport()->height() / 10));
}

void CatalogScreen::trigger_layout_refresh() {
    if (canvas) refresh_item_layout();
    if (radio_frame) init_category_layout();
}

void CatalogScreen::resizeEvent(QResizeEvent* event) {
    Page::resizeEvent(event);
    trigger_layout_refresh();
}

bool CatalogScreen::eventFilter(QObject* watched, QEvent* event) {
    if (canvas && watched == canvas->viewport()) {
        if (event->type() == QEvent::Resize) {
            print_line("Canvas宽度变化: " + std::to_string(canvas->viewport()->width()));
            refresh_item_layout();
        } else if (event->type() == QEvent::Wheel) {
            auto* wheel = static_cast<QWheelEvent*>(event);
            QScrollBar* bar = canvas->verticalScrollBar();
            bar->setSingleStep(std::max(1, canvas->viewport()->height() / 10));
            // One step per wheel event in the delta's direction, whatever its size; returning true
            // keeps the default scroll from adding to it.
            bar->setValue(bar->value() + (wheel->angleDelta().y() > 0 ? -bar->singleStep() : bar->singleStep()));
            return true;
        }
        return false;
    }
    const QVariant index = watched->property("card_index");
    if (index.isValid() && event->type() == QEvent::MouseButtonPress) {
        const int i = index.toInt();
        // The index is checked against both lists, so a press carrying an index beyond either one
        // is ignored.
        if (i < 0 || i >= static_cast<int>(all_item_frames.size()) || i >= static_cast<int>(data.size())) return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) on_item_click(all_item_frames[static_cast<std::size_t>(i)], data[static_cast<std::size_t>(i)]);
        else if (mouse->button() == Qt::RightButton) on_right_click(mouse->globalPosition().toPoint(), data[static_cast<std::size_t>(i)]);
        // A press with any button is consumed here, not only the left and right buttons.
        return true;
    }
    if (index.isValid() && event->type() == QEvent::Wheel && canvas) {
        // A wheel turn over a card goes to the viewport's own handling, so it scrolls exactly as
        // it would over empty space.
        QCoreApplication::sendEvent(canvas->viewport(), event);
        return true;
    }
    return Page::eventFilter(watched, event);
}

void CatalogScreen::on_item_click(CardFrame* card, const GoodsItem& goods) {
    // While a load is in progress, a click changes no selection.
    if (is_loading == 1) {
        dialogs().error(this, "错误提示", "请等待加载完成");
        return;
    }
    auto it = std::find(selected_items.begin(), selected_items.end(), card);
    // A second click on a card unselects it and removes the first equal goods from
    // `selected_data`; only a new selection opens the preview.
    if (it != selected_items.end()) {
        card->set_selected(false);
        selected_items.erase(it);
        auto g = std::find(selected_data.begin(), selected_data.end(), goods);
        if (g != selected_data.end()) selected_data.erase(g);
        return;
    }
    card->set_selected(true);
    selected_items.push_back(card);
    selected_data.push_back(goods);
    const GoodsItem copy = goods;
    open_new_window(copy);
}

void CatalogScreen::select_all() {
    for (CardFrame* c : all_item_frames) {
        // Cards already in the list are skipped, so no card is listed twice.
        if (std::find(selected_items.begin(), selected_items.end(), c) != selected_items.end()) continue;
        c->set_selected(true);
        selected_items.push_back(c);
    }
    for (const auto& g : data)
        if (std::find(selected_data.begin(), selected_data.end(), g) == selected_data.end()) selected_data.push_back(g);
}

void CatalogScreen::cancel_selection() {
    // The cards are unmarked before the lists are emptied, because the lists are what reach them.
    for (CardFrame* c : selected_items) c->set_selected(false);
    clear_selection_lists();
}

void CatalogScreen::prev_page() {
    clear_selection_lists();
    // On page 1 the selection is still cleared, even though no search starts.
    if (current_page > 1) start_search(current_page - 1);
}

void CatalogScreen::next_page() {
    clear_selection_lists();
    start_search(current_page + 1);
}

void CatalogScreen::turn_page() {
    // The selection is cleared even when the entry is refused: "abc" shows the first error, "0"
    // the second, and "3" searches page 3.
    clear_selection_lists();
    auto page = text_rules::parse_whole(page_entry->text().toStdString());
    if (!page) {
        dialogs().error(this, "错误", "请输入有效的页码");
        return;
    }
    if (*page <= 0) {
        dialogs().error(this, "错误", "页码必须大于0");
        return;
    }
    start_search(*page);
}

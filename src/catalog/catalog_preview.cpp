// The picture preview of a selected goods, and copying a goods id.
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>

#include "catalog/catalog_screen.h"
#include "catalog/picture_label.h"
#include "common/diagnostics.h"
#include "common/dialogs.h"
#include "records/goods_record.h"
#include "common/py_str.h"
#include "common/ui.h"

namespace {

// Scrolls one tenth of the visible height per wheel turn, like the grid.
class PreviewArea : public QScrollArea {
protected:
    void wheelEvent(QWheelEvent* e) override {
        QScrollBar* bar = verticalScrollBar();
        const int step = std::max(1, viewport()->height() / 10);
        bar->setValue(bar->value() + (e->angleDelta().y() > 0 ? -step : step));
        e->accept();
    }
};

// The preview's place: 400 x 950 at (120, 60) where the screen's available
// area holds the window with its frame; else moved and shrunk into that area,
// so that none of it lies off the screen (its content scrolls).
QRect preview_geometry(const QWidget* main_window) {
    const QRect wanted(120, 60, 400, 950);
    QScreen* screen = QGuiApplication::screenAt(wanted.topLeft());
    if (!screen) screen = main_window->screen();
    if (!screen) return wanted;
    const QRect available = screen->availableGeometry();
    // The window manager's frame is not known before the window shows: the
    // main window's own stands in for it.
    const QRect inner = main_window->geometry();
    const QRect outer = main_window->frameGeometry();
    const QMargins frame = main_window->isVisible() ? QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                                                               outer.right() - inner.right(),
                                                               outer.bottom() - inner.bottom())
                                                    : QMargins();
    return ui::fit_in_available(wanted, frame, available);
}

}  // namespace

void CatalogScreen::open_new_window(const GoodsItem& goods) {
    delete new_window.data();
    // A window of the main window, as the loading box is: the window system
    // keeps it above the main window, so a click there does not bury it.
    auto* window = new QWidget(this->window(), Qt::Dialog);
    window->setAttribute(Qt::WA_DeleteOnClose);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    connect(escape, &QShortcut::activated, window, &QWidget::close);
    window->setWindowTitle("图片预览");
    ui::set_window_icon(window, consts_.ico);
    window->setGeometry(preview_geometry(this->window()));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* area = new PreviewArea;
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidgetResizable(true);
    layout->addWidget(area);
    auto* content = new QWidget;
    ui::set_background(content, "#ffffff");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(5, 5, 5, 5);
    column->setSpacing(5);
    column->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    std::vector<std::string> pictures;
    const auto& raw = goods.raw;
    auto record = raw.contains("detail") && raw["detail"].is_string()
                      ? goods_record::unpack_detail(raw["detail"].get_ref<const std::string&>())
                      : Result<nlohmann::ordered_json>::fail("'detail'");
    if (record) {
        pictures = goods_record::picture_list(*record);
    } else {
        print_line("解析图片列表失败: " + record.error());
    }
    for (const std::string& url : pictures) {
        auto* label = new PictureLabel(content);
        label->setMinimumSize(380, 380);
        column->addWidget(label);
        update_image_label(label, url, 380, workers::Lane::Urgent);
    }
    area->setWidget(content);
    new_window = window;
    window->show();
}

void CatalogScreen::on_right_click(const QPoint& global_pos, const GoodsItem& goods) {
    current_item = goods;
    menu->popup(global_pos);
}

void CatalogScreen::copy_id() {
    if (!current_item) {
        dialogs().info(this, "信息提示", "未找到商品信息");
        return;
    }
    const std::string id = py_str(current_item->raw.value("relItemId", nlohmann::ordered_json()));
    dialogs().set_clipboard(id);
    dialogs().info(this, "信息提示", "已复制商品 ID: " + id);
}

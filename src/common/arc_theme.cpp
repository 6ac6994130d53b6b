/*
 * Gives the application its look, the Fusion style with a fixed light palette and a font that can
 * show Chinese, and offers small window helpers: painting a widget's background, keeping a window
 * rectangle inside the screen's free area, centring a window and setting its icon. apply_arc_theme
 * takes its font from chinese_font_family, which makes its choice once per process; the other
 * helpers stand alone.
 */
#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QIcon>
#include <QPalette>
#include <QScreen>
#include <QStyleFactory>
#include <QWidget>

#include <algorithm>

#include "common/ui.h"

namespace ui {

// Returns the first family in the preference list that the font database reports as installed. The
// lambda runs only on the first call, so a font installed later is not picked up. When none is
// installed, the first name is still returned.
QString chinese_font_family() {
    static const QString family = [] {
        const QStringList wanted = {"Noto Sans CJK SC", "Noto Sans SC", "Microsoft YaHei", "SimHei", "WenQuanYi Micro Hei"};
        const QStringList have = QFontDatabase::families();
        for (const auto& f : wanted)
            if (have.contains(f)) return f;
        return QString("Noto Sans CJK SC");
    }();
    return family;
}

// A color set without a group applies to every group (active, inactive, disabled). The two
// Disabled entries come after those, so they change only the disabled text and button text.
void apply_arc_theme(QApplication& app) {
    app.setStyle(QStyleFactory::create("Fusion"));
    QPalette p;
    const QColor window("#f5f6f7"), base("#ffffff"), text("#5c616c"), highlight("#5294e2");
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor("#fcfcfc"));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor("#a0a4ab"));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor("#a9acb2"));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor("#a9acb2"));
    app.setPalette(p);
    // Point size 9 for every widget that sets no font of its own.
    QFont font(chinese_font_family(), 9);
    app.setFont(font);
}

void set_background(QWidget* widget, const char* color) {
    QPalette p = widget->palette();
    p.setColor(QPalette::Window, QColor(color));
    widget->setPalette(p);
    // Without auto-fill, a child widget does not paint its Window color, and the palette change
    // would not show.
    widget->setAutoFillBackground(true);
}

// Returns the geometry unchanged when it fits with its frame, or when the available area is empty.
// Otherwise it shrinks to the room left inside the frame and is pushed back in. Example: available
// 0,0 1920x1080, frame 8 on each side, geometry 1800,100 400x300. The room is 8,8 1904x1064, x =
// clamp(1800, 8, 1512) = 1512, y stays 100, giving 1512,100 400x300.
QRect fit_in_available(const QRect& geometry, const QMargins& frame, const QRect& available) {
    if (available.isEmpty() || available.contains(geometry.marginsAdded(frame))) return geometry;
    const QRect room = available.marginsRemoved(frame);
    const int width = std::min(geometry.width(), room.width());
    const int height = std::min(geometry.height(), room.height());
    const int x = std::clamp(geometry.x(), room.left(), room.left() + room.width() - width);
    const int y = std::clamp(geometry.y(), room.top(), room.top() + room.height() - height);
    return {x, y, width, height};
}

void center_on_screen(QWidget* window, int width, int height) {
    window->resize(width, height);
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect geo = screen->geometry();
    // Rounded down, as the window has always been placed.
    auto half = [](int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
    window->move(half(geo.width() - width), half(geo.height() - height));
}

// A missing file or one that does not load as an icon leaves the window's icon as it was, and
// nothing is reported.
void set_window_icon(QWidget* window, const std::string& path) {
    const QString file = qs(path);
    if (!QFile::exists(file)) return;
    QIcon icon(file);
    if (!icon.isNull()) window->setWindowIcon(icon);
}

}  // namespace ui

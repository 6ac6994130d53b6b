#pragma once
// The program's look: Fusion with an Arc-like palette, a Simplified-Chinese
// font, and the Qt implementation of the dialogs seam.
#include <string>

#include <QMargins>
#include <QRect>
#include <QString>

class QApplication;
class QWidget;

namespace ui {

void apply_arc_theme(QApplication& app);

// A font family that holds Simplified-Chinese glyphs.
QString chinese_font_family();

// Installs the message boxes, choosers and clipboard of Qt as the dialogs.
void install_qt_dialogs();

inline QString qs(const std::string& utf8) { return QString::fromStdString(utf8); }

// A plain background colour without a style sheet (style sheets on a parent
// slow down every widget below it).
void set_background(QWidget* widget, const char* color);

// Places a window at the centre of its screen: ((sw - w) / 2, (sh - h) / 2).
void center_on_screen(QWidget* window, int width, int height);

// Where a window goes so that it lies inside the available area with its
// frame: unchanged when it does, else moved, and shrunk where it must be.
QRect fit_in_available(const QRect& geometry, const QMargins& frame, const QRect& available);

// Sets the window icon from a file; a missing or unreadable file keeps the default.
void set_window_icon(QWidget* window, const std::string& path);

}  // namespace ui

#include <functional>

namespace ui {
// Hands a call to the GUI thread (a scheduled call with no delay). The call
// must itself check that the window it touches still exists (QPointer).
void post(std::function<void()> call);
}  // namespace ui

#pragma once
// The windows that the start-up window opens from its sibling modules, each
// made by a function that its module exports. A factory gives the window,
// not yet shown, or null with the reason in error.
#include <QtGlobal>

#include <string>

class QWidget;

extern "C" {
Q_DECL_EXPORT QWidget* catalogdesk_make_signup_screen(std::string* error);   // module signup_screen
Q_DECL_EXPORT QWidget* catalogdesk_make_pwreset_page(std::string* error);    // module pwreset
Q_DECL_EXPORT QWidget* catalogdesk_make_shell_screen(std::string* error);    // module shell_screen
}

using WindowFactory = QWidget* (*)(std::string* error);

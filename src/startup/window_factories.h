#pragma once
// The windows that the start-up window opens from its sibling modules, each
// made by a function that its module exports. A factory gives the window,
// not yet shown, or null with the reason in error.
#include <string>

#include "common/module_export.h"

class QWidget;

extern "C" {
CATALOGDESK_EXPORT QWidget* catalogdesk_make_signup_screen(std::string* error);   // module signup_screen
CATALOGDESK_EXPORT QWidget* catalogdesk_make_pwreset_page(std::string* error);    // module pwreset
CATALOGDESK_EXPORT QWidget* catalogdesk_make_shell_screen(std::string* error);    // module shell_screen
}

using WindowFactory = QWidget* (*)(std::string* error);

#pragma once
// The entry of the program, the same in both packagings: the single
// executable's main calls these functions, the launcher of the modular
// packaging takes them by name from the start-up module.
#include "common/module_export.h"

class QWidget;

extern "C" {
// The program's look and its dialogs; once, after the QApplication is made.
CATALOGDESK_EXPORT void catalogdesk_prepare_program();
// The start-up window, not yet shown; it deletes itself when closed.
// module_folder: where the sibling modules lie (the modular packaging), or
// null when they are linked in.
CATALOGDESK_EXPORT QWidget* catalogdesk_start_window(const char* module_folder);
// After the event loop has ended with exit_code: closes what is left and
// gives the process's exit code.
CATALOGDESK_EXPORT int catalogdesk_end_program(int exit_code);
}

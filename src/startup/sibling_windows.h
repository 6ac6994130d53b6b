#pragma once
// Opening the windows of the sibling modules. The single executable calls
// their factories directly; the modular packaging loads the module by name
// from the start-up module's folder when its window is first needed.
#include <string>

#include "common/result.h"

class QWidget;

// Where the sibling modules lie (the modular packaging).
void set_module_folder(const std::string& folder);

// Makes the window of a sibling module (not yet shown). Fails with the
// loader's report when the module cannot be loaded, or with the factory's
// reason when the window cannot be built.
Result<QWidget*> make_sibling_window(const char* module, const char* factory);

#pragma once
// What the start-up module uses of its sibling modules: the windows of the
// registration, the password reset and the main window, and the account
// client's calls. The single executable calls them directly; the modular
// packaging loads the module by name from the start-up module's folder when
// it is first needed.
#include <string>

#include "common/result.h"
#include "store/server_result.h"

class QWidget;

// Where the sibling modules lie (the modular packaging).
void set_module_folder(const std::string& folder);

// Makes the window of a sibling module (not yet shown). Fails with the
// loader's report when the module cannot be loaded, or with the factory's
// reason when the window cannot be built.
Result<QWidget*> make_sibling_window(const char* module, const char* factory);

// An account client call ("login", "nav_node") with a new client made with
// phone and password. Fails only when its module cannot be loaded.
Result<ServerResult> account_call(const char* call, const std::string& phone, const std::string& password);

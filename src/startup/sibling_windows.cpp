/*
 * Resolves a sibling module's window factory by name and calls it to build the window. Built
 * modular, the factory is loaded from the module folder, or the executable's folder when none was
 * set; otherwise the name is matched against a table of linked factories.
 */
#include "startup/sibling_windows.h"

#include <QCoreApplication>

#include <cstring>
#include <utility>
#include <mutex>

#include "startup/window_factories.h"

#ifdef CATALOGDESK_MODULAR
#include "launcher/module_loader.h"
#endif

namespace {

std::mutex folder_mutex;
std::string module_folder;

// module is ignored unless built modular: the linked table is keyed by factory name only.
Result<WindowFactory> find_factory([[maybe_unused]] const char* module, const char* factory) {
#ifdef CATALOGDESK_MODULAR
    std::string folder;
    {
        std::lock_guard lock(folder_mutex);
        folder = module_folder;
    }
    const QString where = folder.empty() ? QCoreApplication::applicationDirPath() : QString::fromStdString(folder);
    return module_loader::function<WindowFactory>(where, module, factory);
#else
    static const std::pair<const char*, WindowFactory> linked[] = {
        {"catalogdesk_make_signup_screen", &catalogdesk_make_signup_screen},
        {"catalogdesk_make_pwreset_page", &catalogdesk_make_pwreset_page},
        {"catalogdesk_make_shell_screen", &catalogdesk_make_shell_screen},
    };
    for (const auto& [name, function] : linked)
        if (std::strcmp(name, factory) == 0) return function;
    return Result<WindowFactory>::fail(std::string("no window factory ") + factory);
#endif
}

}  // namespace

void set_module_folder(const std::string& folder) {
    std::lock_guard lock(folder_mutex);
    module_folder = folder;
}

Result<QWidget*> make_sibling_window(const char* module, const char* factory) {
    auto make = find_factory(module, factory);
    if (!make) return Result<QWidget*>::fail(make.error());
    std::string error;
    QWidget* window = make.value()(&error);
    // A factory that returns null reports why through error, which becomes the failure.
    if (!window) return Result<QWidget*>::fail(error);
    return window;
}

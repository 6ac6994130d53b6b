/*
 * Resolves the functions the start-up module needs from its sibling modules by name, then calls
 * them: a window factory for make_sibling_window and the account client's entry for account_call.
 * Built modular, the function is loaded from the module folder; otherwise it is looked up among
 * the directly linked functions. Failures come back as Result errors rather than exceptions.
 */
#include "startup/sibling_modules.h"

#include <QCoreApplication>

#include <cstring>
#include <mutex>
#include <type_traits>
#include <utility>

#include "startup/window_factories.h"
#include "store/account_entry.h"

#ifdef CATALOGDESK_MODULAR
#include "launcher/module_loader.h"
#endif

namespace {

using AccountCall = decltype(&catalogdesk_account_call);

// Guards module_folder, which set_module_folder writes and from_module reads, possibly from the
// sign-in worker's thread.
std::mutex folder_mutex;
std::string module_folder;

#ifdef CATALOGDESK_MODULAR
// Loaded on first use; the sign-in worker asks from its own thread.
template <class Function>
Result<Function> from_module(const char* module, const char* function) {
    std::string folder;
    {
        std::lock_guard lock(folder_mutex);
        folder = module_folder;
    }
    // The folder is copied under the lock and used after it; an empty folder means the
    // executable's own folder.
    const QString where = folder.empty() ? QCoreApplication::applicationDirPath() : QString::fromStdString(folder);
    return module_loader::function<Function>(where, module, function);
}
#else
template <class Function>
Result<Function> from_module(const char*, const char* function) {
    // Only the account call type can match the account function; every other type is searched
    // among the window factories.
    if constexpr (std::is_same_v<Function, AccountCall>) {
        if (std::strcmp(function, "catalogdesk_account_call") == 0) return &catalogdesk_account_call;
    } else {
        static const std::pair<const char*, WindowFactory> linked[] = {
            {"catalogdesk_make_signup_screen", &catalogdesk_make_signup_screen},
            {"catalogdesk_make_pwreset_page", &catalogdesk_make_pwreset_page},
            {"catalogdesk_make_shell_screen", &catalogdesk_make_shell_screen},
        };
        for (const auto& [name, factory] : linked)
            if (std::strcmp(name, function) == 0) return factory;
    }
    return Result<Function>::fail(std::string("no function ") + function);
}
#endif

}  // namespace

void set_module_folder(const std::string& folder) {
    std::lock_guard lock(folder_mutex);
    module_folder = folder;
}

Result<QWidget*> make_sibling_window(const char* module, const char* factory) {
    auto make = from_module<WindowFactory>(module, factory);
    if (!make) return Result<QWidget*>::fail(make.error());
    std::string error;
    QWidget* window = make.value()(&error);
    if (!window) return Result<QWidget*>::fail(error);
    return window;
}

Result<ServerResult> account_call(const char* call, const std::string& phone, const std::string& password) {
    auto function = from_module<AccountCall>("account_client", "catalogdesk_account_call");
    if (!function) return Result<ServerResult>::fail(function.error());
    ServerResult result;
    // A false return becomes a failure naming the call.
    if (!function.value()(call, &phone, &password, &result))
        return Result<ServerResult>::fail(std::string("no account call ") + call);
    return result;
}

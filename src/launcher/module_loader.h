#pragma once
// Loading a module of the modular packaging by name from a folder and taking
// one of its exported functions. Modules stay loaded until the process ends.
#include <QFunctionPointer>
#include <QString>

#include "common/result.h"

namespace module_loader {

// The module's file in the folder: "<folder>/libNAME.so", "NAME.dll", ...
// On failure the error is the loader's own report.
Result<QFunctionPointer> resolve(const QString& folder, const QString& module, const char* function);

// The same with the function's type.
template <class Function>
Result<Function> function(const QString& folder, const QString& module, const char* name) {
    auto found = resolve(folder, module, name);
    if (!found) return Result<Function>::fail(found.error());
    return reinterpret_cast<Function>(found.value());
}

}  // namespace module_loader

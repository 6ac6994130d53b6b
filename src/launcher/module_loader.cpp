/*
 * Loads a named module from a folder through QLibrary and looks up one exported function. It hands
 * back that function's address, or the loader's own error text when either the load or the lookup
 * fails.
 */
#include "launcher/module_loader.h"

#include <QDir>
#include <QLibrary>

namespace module_loader {

// A failed load and a missing symbol are both reported through library.errorString(), so the
// caller gets one error text in either case.
Result<QFunctionPointer> resolve(const QString& folder, const QString& module, const char* function) {
    QLibrary library(QDir(folder).filePath(module));
    if (!library.load()) return Result<QFunctionPointer>::fail(library.errorString().toStdString());
    QFunctionPointer found = library.resolve(function);
    if (!found) return Result<QFunctionPointer>::fail(library.errorString().toStdString());
    return found;
}

}  // namespace module_loader

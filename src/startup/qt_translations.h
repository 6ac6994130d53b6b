#pragma once
// Qt's own texts (the folder choosers, the right-click menu of text fields)
// in Simplified Chinese, like every other text of the program.
#include <QString>

#include <vector>

class QCoreApplication;

namespace qt_translations {

// Where Qt's translation files are looked for, in order: beside the program
// on Windows (where the package puts them), Qt's own folder elsewhere.
std::vector<QString> translation_folders();

// Installs Qt's zh_CN translations from the first folder that holds them.
// False when none does: Qt's texts then stay as they are.
bool load_qt_translations(QCoreApplication& app, const std::vector<QString>& folders);

}  // namespace qt_translations

/*
 * Picks the folders that may hold Qt's translation files and installs the Simplified Chinese
 * qtbase catalogue from the first folder where both loading and installing succeed.
 */
#include "startup/qt_translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace qt_translations {

std::vector<QString> translation_folders() {
#ifdef _WIN32
    const QString program = QCoreApplication::applicationDirPath();
    return {QDir(program).filePath("translations"), program};
#else
    return {QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
#endif
}

bool load_qt_translations(QCoreApplication& app, const std::vector<QString>& folders) {
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    for (const QString& folder : folders) {
        auto* translator = new QTranslator(&app);
        // "qtbase" holds the dialogs' and the widgets' texts.
        if (translator->load(chinese, "qtbase", "_", folder) && QCoreApplication::installTranslator(translator))
            return true;
        // A failed translator is freed before the next folder is tried, so only the installed one
        // stays as a child of app.
        delete translator;
    }
    return false;
}

}  // namespace qt_translations

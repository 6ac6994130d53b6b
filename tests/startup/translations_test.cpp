// Qt's own texts in Chinese: the right-click menu of a text field and the
// folder chooser's labels, loaded when the program is prepared.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>

#include <gtest/gtest.h>

#include <memory>

#include "dialog_recorder.h"
#include "startup/program_entry.h"
#include "startup/qt_translations.h"
#include "temp_dir.h"

namespace {

QStringList menu_texts(QLineEdit& field) {
    std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    QStringList texts;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) texts << a->text().section('\t', 0, 0);   // without the shortcut
    return texts;
}

QString look_in() { return QCoreApplication::translate("QFileDialog", "Look in:"); }

TEST(QtTranslations, MissingFilesLeaveQtsTextsAndThePreparedProgramSpeaksChinese) {
    const QString qt_folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!QFile::exists(QDir(qt_folder).filePath("qtbase_zh_CN.qm")))
        GTEST_SKIP() << "Qt's translations are not installed (scripts/bootstrap.sh installs them)";

    // No translation files where they are looked for: nothing is installed
    // and the texts stay as Qt has them.
    TempDir empty;
    EXPECT_FALSE(qt_translations::load_qt_translations(*QCoreApplication::instance(),
                                                       {QString::fromStdString(empty.path().string()), "/no/such"}));
    QLineEdit field;
    EXPECT_TRUE(menu_texts(field).contains("&Undo")) << menu_texts(field).join(" ").toStdString();
    EXPECT_EQ(look_in(), "Look in:");

    // The program's preparation loads them from where this platform keeps them.
    catalogdesk_prepare_program();
    DialogRecorder::install();
    const QStringList texts = menu_texts(field);
    ASSERT_EQ(texts.size(), 7) << texts.join(" ").toStdString();
    for (const char* english : {"&Undo", "&Redo", "Cu&t", "&Copy", "&Paste", "Delete", "Select All"})
        EXPECT_FALSE(texts.contains(english)) << english;
    EXPECT_EQ(texts, QStringList({"撤消(&U)", "重做(&R)", "剪切(&T)", "复制(&C)", "粘贴(&P)", "删除", "全选"}));
    EXPECT_NE(look_in(), "Look in:");
    EXPECT_NE(QCoreApplication::translate("QFileDialog", "Directory:"), "Directory:");
}

}  // namespace

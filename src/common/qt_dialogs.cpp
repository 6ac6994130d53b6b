#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QMessageBox>
#include <QPushButton>

#include "common/dialogs.h"
#include "common/paths.h"
#include "common/ui.h"

namespace {

// Icons and type names from what a listing already knows (folder or file),
// never from reading the files. Telling types apart by content opens each
// file shown, and on Linux closing any descriptor of a file ends every lock
// this process holds on it: a chooser opened in the working folder would
// drop the store's locks and leave its log to whoever opens the store next.
class NameOnlyIcons : public QFileIconProvider {
public:
    NameOnlyIcons() { setOptions(DontUseCustomDirectoryIcons); }
    QIcon icon(IconType type) const override { return QFileIconProvider::icon(type); }
    QIcon icon(const QFileInfo& info) const override {
        return QFileIconProvider::icon(info.isDir() ? QFileIconProvider::Folder : QFileIconProvider::File);
    }
    QString type(const QFileInfo& info) const override { return info.isDir() ? "文件夹" : "文件"; }
};

// The toolkit's own dialog, listing with the icons above. A system dialog
// reads files to show their types, beyond this program's say.
std::optional<std::filesystem::path> run_chooser(QWidget* parent, const std::string& title,
                                                 QFileDialog::FileMode mode, const std::string& filter) {
    NameOnlyIcons icons;
    QFileDialog dialog(parent, ui::qs(title), QString(), ui::qs(filter));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::DontUseCustomDirectoryIcons);
    dialog.setIconProvider(&icons);
    dialog.setFileMode(mode);
    if (mode == QFileDialog::Directory) dialog.setOption(QFileDialog::ShowDirsOnly);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    const QString chosen = dialog.selectedFiles().constFirst();
    if (chosen.isEmpty()) return std::nullopt;
    return utf8_path(chosen.toStdString());
}

class QtDialogs : public Dialogs {
public:
    void info(QWidget* parent, const std::string& title, const std::string& text) override {
        box(parent, QMessageBox::Information, title, text);
    }
    void warning(QWidget* parent, const std::string& title, const std::string& text) override {
        box(parent, QMessageBox::Warning, title, text);
    }
    void error(QWidget* parent, const std::string& title, const std::string& text) override {
        box(parent, QMessageBox::Critical, title, text);
    }
    bool ask_yes_no(QWidget* parent, const std::string& title, const std::string& text) override {
        QMessageBox b(QMessageBox::Question, ui::qs(title), ui::qs(text), QMessageBox::Yes | QMessageBox::No, parent);
        b.setTextFormat(Qt::PlainText);
        b.button(QMessageBox::Yes)->setText("是");
        b.button(QMessageBox::No)->setText("否");
        return b.exec() == QMessageBox::Yes;
    }
    std::optional<std::filesystem::path> choose_folder(QWidget* parent, const std::string& title) override {
        return run_chooser(parent, title, QFileDialog::Directory, std::string());
    }
    std::optional<std::filesystem::path> choose_file(QWidget* parent, const std::string& title,
                                                     const std::string& filter) override {
        return run_chooser(parent, title, QFileDialog::ExistingFile, filter);
    }
    void set_clipboard(const std::string& text) override { QApplication::clipboard()->setText(ui::qs(text)); }

private:
    static void box(QWidget* parent, QMessageBox::Icon icon, const std::string& title, const std::string& text) {
        QMessageBox b(icon, ui::qs(title), ui::qs(text), QMessageBox::Ok, parent);
        b.setTextFormat(Qt::PlainText);   // texts from the service are never read as markup
        b.button(QMessageBox::Ok)->setText("确定");
        b.exec();
    }
};

}  // namespace

namespace ui {
void install_qt_dialogs() { install_dialogs(std::make_unique<QtDialogs>()); }
}  // namespace ui

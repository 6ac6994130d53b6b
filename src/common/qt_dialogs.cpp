#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "common/dialogs.h"
#include "common/paths.h"
#include "common/ui.h"

namespace {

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
        const QString dir = QFileDialog::getExistingDirectory(parent, ui::qs(title));
        if (dir.isEmpty()) return std::nullopt;
        return utf8_path(dir.toStdString());
    }
    std::optional<std::filesystem::path> choose_file(QWidget* parent, const std::string& title,
                                                     const std::string& filter) override {
        const QString file = QFileDialog::getOpenFileName(parent, ui::qs(title), QString(), ui::qs(filter));
        if (file.isEmpty()) return std::nullopt;
        return utf8_path(file.toStdString());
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

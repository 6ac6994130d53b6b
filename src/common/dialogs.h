#pragma once
// Every message box, yes/no question, folder chooser and clipboard write of the
// program goes through the installed Dialogs. The program installs the Qt one;
// tests install a recorder that answers at once and keeps what was asked.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class QWidget;

class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual void info(QWidget* parent, const std::string& title, const std::string& text) = 0;
    virtual void warning(QWidget* parent, const std::string& title, const std::string& text) = 0;
    virtual void error(QWidget* parent, const std::string& title, const std::string& text) = 0;
    virtual bool ask_yes_no(QWidget* parent, const std::string& title, const std::string& text) = 0;
    virtual std::optional<std::filesystem::path> choose_folder(QWidget* parent, const std::string& title) = 0;
    virtual std::optional<std::filesystem::path> choose_file(QWidget* parent, const std::string& title,
                                                             const std::string& filter) = 0;
    virtual void set_clipboard(const std::string& text) = 0;
};

// Boxes and questions show at most this many characters of a title or text.
inline constexpr std::size_t kMaxBoxText = 2000;

// The installed implementation (must be installed before the first dialog).
Dialogs& dialogs();
void install_dialogs(std::unique_ptr<Dialogs> impl);

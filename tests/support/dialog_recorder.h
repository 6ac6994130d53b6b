#pragma once
// Answers every dialog at once and records what the program asked.
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/dialogs.h"

struct RecordedDialog {
    std::string kind;   // "info", "warning", "error", "ask", "folder", "file", "clipboard"
    std::string title;
    std::string text;
    const QWidget* parent = nullptr;   // the window or widget the box was asked over
};

class DialogRecorder : public Dialogs {
public:
    // Installs a fresh recorder and returns it (owned by the dialogs seam).
    static DialogRecorder& install();

    void info(QWidget*, const std::string& title, const std::string& text) override;
    void warning(QWidget*, const std::string& title, const std::string& text) override;
    void error(QWidget*, const std::string& title, const std::string& text) override;
    bool ask_yes_no(QWidget*, const std::string& title, const std::string& text) override;
    std::optional<std::filesystem::path> choose_folder(QWidget*, const std::string& title) override;
    std::optional<std::filesystem::path> choose_file(QWidget*, const std::string& title, const std::string& filter) override;
    void set_clipboard(const std::string& text) override;

    // Answers for the next questions and choosers, in order; defaults: yes, cancel.
    void queue_answer(bool yes);
    void queue_folder(std::optional<std::filesystem::path> folder);

    // Called on the asking thread as each message box is shown (what is on
    // the screen at that moment can be looked at). Set before the boxes come.
    std::function<void(const RecordedDialog&)> on_box;

    std::vector<RecordedDialog> taken();   // everything so far, clearing the list
    std::vector<RecordedDialog> seen() const;
    std::size_t count() const;

private:
    void add(std::string kind, const std::string& title, const std::string& text, const QWidget* parent = nullptr);
    void box(std::string kind, QWidget* parent, const std::string& title, const std::string& text);
    mutable std::mutex mu_;
    std::vector<RecordedDialog> log_;
    std::deque<bool> answers_;
    std::deque<std::optional<std::filesystem::path>> folders_;
};

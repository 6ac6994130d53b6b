/*
 * Logs every dialog the program asks for under one mutex and answers questions and choosers from
 * queues filled beforehand. install hands the recorder to install_dialogs and returns a reference
 * to it. Message boxes go through box, which logs and then calls on_box. ask_yes_no, choose_folder
 * and choose_file log first, then pop the next queued answer, falling back to yes or cancel. taken
 * drains the log; seen copies it.
 */
#include "dialog_recorder.h"

#include <memory>

DialogRecorder& DialogRecorder::install() {
    auto rec = std::make_unique<DialogRecorder>();
    // The reference must be taken before the move, since rec is empty afterwards.
    DialogRecorder& ref = *rec;
    install_dialogs(std::move(rec));
    return ref;
}

void DialogRecorder::add(std::string kind, const std::string& title, const std::string& text, const QWidget* parent) {
    std::lock_guard lock(mu_);
    log_.push_back({std::move(kind), title, text, parent});
}

void DialogRecorder::box(std::string kind, QWidget* parent, const std::string& title, const std::string& text) {
    add(kind, title, text, parent);
    // on_box runs after add has released the lock, so the callback may call seen or count without
    // deadlocking on the non-recursive mutex.
    if (on_box) on_box({std::move(kind), title, text, parent});
}

void DialogRecorder::info(QWidget* parent, const std::string& title, const std::string& text) {
    box("info", parent, title, text);
}
void DialogRecorder::warning(QWidget* parent, const std::string& title, const std::string& text) {
    box("warning", parent, title, text);
}
void DialogRecorder::error(QWidget* parent, const std::string& title, const std::string& text) {
    box("error", parent, title, text);
}

bool DialogRecorder::ask_yes_no(QWidget*, const std::string& title, const std::string& text) {
    // add locks and unlocks on its own, so it must run before this lock is taken.
    add("ask", title, text);
    std::lock_guard lock(mu_);
    if (answers_.empty()) return true;
    bool a = answers_.front();
    answers_.pop_front();
    return a;
}

std::optional<std::filesystem::path> DialogRecorder::choose_folder(QWidget*, const std::string& title) {
    add("folder", title, "");
    std::lock_guard lock(mu_);
    if (folders_.empty()) return std::nullopt;
    auto f = folders_.front();
    folders_.pop_front();
    return f;
}

std::optional<std::filesystem::path> DialogRecorder::choose_file(QWidget*, const std::string& title, const std::string& filter) {
    add("file", title, filter);
    std::lock_guard lock(mu_);
    // choose_file draws from the same queue as choose_folder, so queued paths go to whichever
    // chooser is opened first.
    if (folders_.empty()) return std::nullopt;
    auto f = folders_.front();
    folders_.pop_front();
    return f;
}

void DialogRecorder::set_clipboard(const std::string& text) { add("clipboard", "", text); }

void DialogRecorder::queue_answer(bool yes) {
    std::lock_guard lock(mu_);
    answers_.push_back(yes);
}

void DialogRecorder::queue_folder(std::optional<std::filesystem::path> folder) {
    std::lock_guard lock(mu_);
    folders_.push_back(std::move(folder));
}

std::vector<RecordedDialog> DialogRecorder::taken() {
    std::lock_guard lock(mu_);
    auto out = std::move(log_);
    // A moved-from vector is only valid, not surely empty; clearing it starts the next log from
    // nothing.
    log_.clear();
    return out;
}

std::vector<RecordedDialog> DialogRecorder::seen() const {
    std::lock_guard lock(mu_);
    return log_;
}

std::size_t DialogRecorder::count() const {
    std::lock_guard lock(mu_);
    return log_.size();
}

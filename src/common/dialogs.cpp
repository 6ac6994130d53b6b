#include "common/dialogs.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "common/text_rules.h"

namespace {
// Deliberately never destroyed: workers that outlive main() may still hand a
// box to the GUI thread while the process ends.
Dialogs*& slot() {
    static Dialogs* impl = nullptr;
    return impl;
}
}  // namespace

Dialogs& dialogs() {
    Dialogs* impl = slot();
    if (!impl) {
        std::fputs("no dialogs installed\n", stderr);
        std::abort();
    }
    return *impl;
}

namespace {
// Texts in boxes often come from outside (a service's failure message, a
// file name): a box never shows more than its first characters, so a huge
// text cannot freeze the window that lays it out.
class CappedDialogs final : public Dialogs {
public:
    explicit CappedDialogs(std::unique_ptr<Dialogs> inner) : inner_(std::move(inner)) {}
    void info(QWidget* p, const std::string& title, const std::string& text) override {
        inner_->info(p, cap(title), cap(text));
    }
    void warning(QWidget* p, const std::string& title, const std::string& text) override {
        inner_->warning(p, cap(title), cap(text));
    }
    void error(QWidget* p, const std::string& title, const std::string& text) override {
        inner_->error(p, cap(title), cap(text));
    }
    bool ask_yes_no(QWidget* p, const std::string& title, const std::string& text) override {
        return inner_->ask_yes_no(p, cap(title), cap(text));
    }
    std::optional<std::filesystem::path> choose_folder(QWidget* p, const std::string& title) override {
        return inner_->choose_folder(p, title);
    }
    std::optional<std::filesystem::path> choose_file(QWidget* p, const std::string& title,
                                                     const std::string& filter) override {
        return inner_->choose_file(p, title, filter);
    }
    void set_clipboard(const std::string& text) override { inner_->set_clipboard(text); }

private:
    static std::string cap(const std::string& text) {
        if (text.size() <= kMaxBoxText) return text;   // bytes >= code points
        return text_rules::cut_code_points(text, kMaxBoxText);
    }
    std::unique_ptr<Dialogs> inner_;
};
}  // namespace

void install_dialogs(std::unique_ptr<Dialogs> impl) {
    delete slot();
    slot() = impl ? new CappedDialogs(std::move(impl)) : nullptr;
}

#pragma once
// The program's first window: a loading text while the initialisation runs on
// a worker, then the sign-in form with its update area.
#include <QWidget>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/http.h"
#include "common/result.h"
#include "startup/initialization.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class ClickLabel;

class SigninScreen : public QWidget {
    Q_OBJECT
public:
    SigninScreen();
    ~SigninScreen() override;

    // Marks the window as gone for the workers, then closes and deletes it.
    void destroy();

    bool window_alive() const { return window_alive_->load(); }

    // The sign-in button: checks the entries and starts the sign-in worker.
    void user_login();
    void _enable_login_button();
    // Opens the main window, then closes this one.
    void open_main_window();
    // The two links: each click opens one more window.
    void user_reg();
    void user_pwreset();

    // The update check: starts its worker once the form is built.
    void upgrade_exe();
    // Shows the release notes in the update area.
    void show_update_content(const std::string& notes);
    void _update_text(const std::string& notes);
    // The offer of a newer version; yes starts the update.
    void start_update_and_exit();
    // Shows the progress and runs the update on a worker.
    void _do_update();

    // Program folder and update site.
    std::filesystem::path EXE_ROOT;
    std::string UPDATE_URL;
    http::Fields HEADERS;
    std::optional<std::string> latest_version;   // digits as published

    // Made by the initialisation; complete before the form exists.
    std::shared_ptr<SQLiteCache> sqlDB;
    std::shared_ptr<KvCache> cache;
    std::shared_ptr<AppConsts> constants;
    std::optional<std::string> user_name;
    std::optional<std::string> pass_word;

    // The form's widgets (null until the form is built).
    QLineEdit* var_usr_name = nullptr;
    QLineEdit* var_usr_pwd = nullptr;
    QPushButton* btn_login = nullptr;
    QPlainTextEdit* update_text = nullptr;
    QLabel* version_label = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* progress_label = nullptr;
    ClickLabel* pwreset_link = nullptr;
    ClickLabel* reg_link = nullptr;

signals:
    void form_shown();
    void login_finished();
    void main_window_opened(QWidget* window);
    void init_failed(const QString& error);
    // The update check has shown what it found (and made any offer).
    void update_checked();
    // An update ended: true when the restart script runs and the program quits.
    void update_finished(bool restarting);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The one-slot queue between the initialisation worker and the poll.
    struct InitChannel {
        std::mutex mu;
        std::optional<Result<InitOutcome>> result;
    };

    void check_init_result();
    void render_full_ui();
    void init_update_area();
    ClickLabel* _create_link(const QString& text, int x, int y);
    void update_failed(const std::string& text);
    void quit_for_restart();

    std::shared_ptr<std::atomic<bool>> window_alive_ = std::make_shared<std::atomic<bool>>(true);
    // One sign-in or update at a time, whatever starts it (button, Enter).
    bool signing_in_ = false;
    bool updating_ = false;
    // A newer version was found while a sign-in was out: offered if it fails.
    bool offer_waiting_ = false;
    std::shared_ptr<InitChannel> init_queue_ = std::make_shared<InitChannel>();
    QLabel* loading_label_ = nullptr;
    QTimer* poll_ = nullptr;
};

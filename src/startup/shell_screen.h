#pragma once
// The main window after sign-in: navigation bar, balance header and the
// container in which the seven pages are stacked.
#include <QWidget>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/page.h"
#include "store/app_consts.h"
#include "store/sqlite_cache.h"

class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTimer;
class IconLabel;
class HeaderFrame;
enum class TopupKind;
struct TopupResult;

class ShellScreen : public QWidget, public PageController {
    Q_OBJECT
public:
    ShellScreen();
    // Builds the window with other pages (tests).
    explicit ShellScreen(const std::vector<struct PageSpec>& page_specs);
    ~ShellScreen() override;

    // Marks the named button selected, raises the page and calls its display().
    void show_frame(const std::string& page_class, const std::string& button_name);
    void show_input_dialog();
    void show_input_dialog1();
    // A top-up's outcome, whether or not its dialog is still open: the box
    // on this window and, on success, the header label.
    void topup_done(TopupKind kind, const TopupResult& result);

    Page* page(const std::string& page_class) const;
    QPushButton* button(const std::string& button_name) const;
    Page* current_page() const;
    // How long a close waits for work the next start can settle (link runs
    // and their charges); work that must finish is waited for in any case.
    std::chrono::milliseconds close_deadline{12000};

    AppConsts consts;
    QFrame* navigation_frame = nullptr;
    QPushButton* goods_btn = nullptr;
    QPushButton* down_btn = nullptr;
    QPushButton* history_btn = nullptr;
    QPushButton* setting_btn = nullptr;
    QPushButton* format_btn = nullptr;
    QPushButton* pdd_btn = nullptr;
    QPushButton* tb_btn = nullptr;
    HeaderFrame* top = nullptr;
    IconLabel* charge = nullptr;
    IconLabel* charge1 = nullptr;
    IconLabel* user = nullptr;
    std::shared_ptr<SQLiteCache> cache;
    QStackedWidget* container = nullptr;
    std::map<std::string, Page*> pages;
    // Shown while a close waits for pages: "正在停止…" and what it waits for.
    QLabel* close_notice = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build(const std::vector<struct PageSpec>& page_specs);
    void open_topup(bool diamonds);
    void begin_close();
    bool pages_done() const;
    void show_close_notice();
    void fit_into_screen();
    std::vector<std::pair<std::string, QPushButton*>> buttons_;
    std::map<std::string, std::string> nav_texts_;   // page class to its navigation text
    std::thread profile_thread_;
    bool closing_ = false;
    bool close_ready_ = false;
    QTimer* close_timer_ = nullptr;
    std::chrono::steady_clock::time_point close_until_;
};

// One page that a close still waits for.
struct ClosingPage {
    std::string page_class;
    std::string nav_text;
    CloseWait wait;
};
// The notice of a close: "正在停止…", then each page waited for and what it
// still does; `seconds_left` is how long the close still waits for work the
// next start settles.
std::string close_notice_text(const std::vector<ClosingPage>& waiting, long long seconds_left);


#pragma once
// A link page of the main window: pasted goods links become pending rows of
// the screen's table, listed with their status, and a parse run on a worker
// takes them one by one. The Pinduoduo and Taobao pages are this screen with
// their own LinkKind.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/page.h"
#include "linkparse/link_kind.h"
#include "linkparse/link_rules.h"
#include "linkparse/link_run.h"
#include "store/sqlite_cache.h"

class QDialog;
class SplashBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

class LinkScreen : public Page {
    Q_OBJECT
public:
    LinkScreen(QWidget* container, PageController* controller, const LinkKind& kind);
    // Stops a run still going; a worker still out holds its own share of
    // what it touches.
    ~LinkScreen() override;

    void display() override;
    // Stops the run; a worker then reports any charge still unsettled once
    // the run has ended. Returns at once.
    void shutdown() override;
    // Until that worker, and an import's checks, are done.
    CloseWait close_wait() const override;

    std::int64_t get_unparsed_count();
    std::int64_t get_user_remaining_score();
    void update_stat_label();
    void load_unparsed_links();
    void add_widgets();
    void update_btn_status();
    void update_status_label(const std::string& text);
    void import_links();
    void confirm_import(QDialog* dialog);
    std::optional<std::string> extract_goods_id(std::string_view line) const;
    void start_parse();
    void pause_parse();
    void stop_parse();
    void empty_parse();
    void clear_tree(bool only_list = true);
    void add_link_item(std::int64_t goods_id, const std::string& link, const std::string& word);
    void update_item_status(int row, std::int64_t goods_id, const std::string& link, const std::string& word);
    // Why a row shows its word, as the row's tooltip ("" clears it).
    void set_item_reason(int row, const std::string& reason);

    // From start_parse until the worker has ended the run.
    bool run_in_progress() const;
    // Waits until no run is in progress; false when the time ran out.
    bool wait_for_run(int milliseconds) const;

    const LinkKind& kind;
    std::shared_ptr<SQLiteCache> cache;
    const std::int64_t kou;
    QPushButton* import_btn = nullptr;
    QPushButton* start_btn = nullptr;
    QPushButton* pause_btn = nullptr;
    QPushButton* stop_btn = nullptr;
    QPushButton* clear_btn = nullptr;
    QLabel* status_label = nullptr;
    QLabel* stat_label = nullptr;
    QTreeWidget* tree = nullptr;
    QPlainTextEdit* link_text = nullptr;

    // What a run shares with its worker; outlives the screen when needed.
    struct RunState {
        RunFlags flags;
        mutable std::mutex mu;
        mutable std::condition_variable cv;
        bool done = true;
    };
    const std::shared_ptr<RunState> run_state;
    RunFlags& flags() { return run_state->flags; }

signals:
    void run_ended();
    void import_done();
    void settle_done();

private:
    // The import's outcome on the GUI thread: rows first, then its box.
    void finish_import(ImportOutcome outcome);
    // The import's box, over this page, then the list reloaded.
    void show_import_box();
    // Start, Clear and Import held while an import's checks run.
    void hold_for_import();
    RunHooks run_hooks();
    void settle_in_background();
    void show_header(const std::string& text);
    bool importing_ = false;
    std::unique_ptr<SplashBox> loading_box_;   // while an import's checks run
    QString status_before_import_;
    // An import's box waiting for this page to be shown again.
    std::optional<MessageBox> import_box_;
    bool reload_after_box_ = false;
    // Set by the close's settling worker when it is done (null before the close).
    std::shared_ptr<std::atomic<bool>> close_settled_;
};

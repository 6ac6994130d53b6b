#pragma once
// The download list page: the queued goods with their outcome, two counters
// and the Start/Stop button driving a FetchRun.
#include <QPointer>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/page.h"
#include "downloads/fetchlist_worker.h"
#include "store/sqlite_cache.h"

class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QWidget;

class FetchlistScreen : public Page {
    Q_OBJECT
public:
    static constexpr int ROWS_PER_PAGE = 30;
    static constexpr int MAX_SHOWN_ROWS = 20000;

    FetchlistScreen(QWidget* container, PageController* controller);
    // Stops a run still going and waits for its consumer.
    ~FetchlistScreen() override;

    void display() override;
    void shutdown() override;
    // Until the consumer has handled the rows already queued.
    CloseWait close_wait() const override;

    void queue_run();
    void load_more_rows();
    // A positive delta turns the wheel up (away from the user).
    void on_mousewheel(int delta);
    void on_scrollbar_drag();
    void check_scroll_bottom();
    void on_item_click(QLabel* path_label, const std::string& goods_id);
    void open_and_select_file(const std::filesystem::path& file);

    // 1 while a run is going (the run flag of the current run).
    int begin() const { return run_ && run_->running() ? 1 : 0; }
    // A run whose consumer has not ended yet (running or stopping).
    bool run_active() const { return run_ != nullptr; }

    // State shown on the page.
    std::vector<DbRow> down_result;
    int loaded_rows = 0;
    std::vector<std::array<QLabel*, 5>> labels;
    std::map<std::size_t, std::string> four_labels, five_labels;
    std::int64_t wait_nums = 0;
    std::int64_t complete_nums = 0;
    std::optional<DbRow> setting_result;

    // Widgets.
    QPushButton* wait_btn = nullptr;
    QPushButton* complete_btn = nullptr;
    QPushButton* run_btn = nullptr;
    QScrollArea* canvas = nullptr;
    QScrollArea* header_area = nullptr;   // the column headings, scrolled with the rows
    QWidget* inner = nullptr;

signals:
    // The consumer of a run has ended and Start is possible again.
    void run_ended();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build_top_bar();
    void build_header();
    void build_list();
    void start_run();
    void stop_run();
    void show_counters();
    void make_row(std::size_t index);
    void clear_rows();
    void apply_handled(const fetchlist::Handled& handled);
    void on_consumer_ended();
    std::optional<std::int64_t> folder_type() const;

    std::shared_ptr<SQLiteCache> db_;
    std::unique_ptr<fetchlist::FetchRun> run_;
    // Tells the calls posted by one run from those of the next.
    std::uint64_t run_serial_ = 0;
    std::vector<QWidget*> row_frames_;
    QGridLayout* grid_ = nullptr;
};

#include "downloads/archive_export.h"

#include <utility>

#include "common/diagnostics.h"
#include "common/paths.h"
#include "records/goods_files.h"

namespace archive {

// One export: its queue, the tasks still running and the pages whose rows
// the writers have not all handled yet.
struct ArchiveExport::Run {
    HistoryQueue queue;
    std::atomic<int> live{0};   // tasks of this export not yet ended
    std::mutex mu;              // everything below
    std::condition_variable writer_ended;
    std::size_t writers_submitted = 0;
    std::size_t writers_ended = 0;
    std::deque<std::shared_ptr<PageProgress>> open_pages;
    ExportEnd end;   // set by the producer before it puts the end marker
};

ArchiveExport::ArchiveExport(std::optional<std::int64_t> folder_type, ordered_json nav_nodes, Callbacks callbacks,
                             ExportTuning tuning)
    : folder_type_(folder_type), nav_nodes_(std::move(nav_nodes)), callbacks_(std::move(callbacks)),
      tuning_(tuning) {}

ArchiveExport::~ArchiveExport() { stop(); }   // the pool, destroyed first, waits for its tasks

std::int64_t ArchiveExport::complete_nums() const {
    std::lock_guard lock(lock_);
    return complete_nums_;
}

std::int64_t ArchiveExport::failed_nums() const {
    std::lock_guard lock(lock_);
    return failed_nums_;
}

bool ArchiveExport::start() {
    // Two producers must never share the cursor.
    if (busy_ || begin_ == 1) return false;
    busy_ = true;
    begin_ = 1;
    auto run = std::make_shared<Run>();
    run->live = 1;   // held until both tasks are handed in
    submit(run, [this](Run& r) { producer(r); });
    submit(run, [this, run](Run&) { consumer(run); });
    task_ended(*run);
    return true;
}

void ArchiveExport::stop() {
    // Not under lock_: a writer's count callback may stop the export. A
    // wake-up lost to that costs the producer one poll at most.
    begin_ = 0;
    progress_.notify_all();
}

void ArchiveExport::submit(const std::shared_ptr<Run>& run, std::function<void(Run&)> task) {
    ++run->live;
    executor_.submit([this, run, task = std::move(task)] {
        task(*run);
        task_ended(*run);
    });
}

void ArchiveExport::task_ended(Run& run) {
    if (--run.live != 0) return;
    // Writers that were still running at a Stop may have completed a page.
    commit_cursor(run);
    busy_ = false;
    if (callbacks_.settled) callbacks_.settled();
}

void ArchiveExport::commit_cursor(Run& run) {
    std::lock_guard lock(run.mu);
    // The cursor passes a page only when every row of it was handled, so a
    // Stop never skips rows that were dropped unwritten.
    while (!run.open_pages.empty() && run.open_pages.front()->done()) {
        if (run.open_pages.front()->next) history_id_ = *run.open_pages.front()->next;
        run.open_pages.pop_front();
    }
}

void ArchiveExport::producer(Run& run) {
    std::int64_t cursor = history_id_;
    while (begin_ == 1) {
        const HistoryPage page = get_history(cursor);
        if (page.failed) {
            run.end = {true, false, page.error};
            run.queue.put({true, {}});
            break;
        }
        // A refused page (an expired session) is no end of the history.
        if (auto refused = refusal(page.result)) {
            print_line("请求历史记录错误: " + *refused);
            run.end = {true, true, *refused};
            run.queue.put({true, {}});
            break;
        }
        const ordered_json& rows = page_rows(page.result);
        if (rows.empty()) {
            run.queue.put({true, {}});
            break;
        }
        auto progress = std::make_shared<PageProgress>();
        progress->next = next_cursor(page.result);
        {
            std::lock_guard lock(run.mu);
            run.open_pages.push_back(progress);
        }
        const std::int64_t start = complete_nums();
        std::size_t queued = 0;
        bool cut = false;
        for (const ordered_json& row : rows) {
            if (begin_ == 0) {
                cut = true;
                break;
            }
            auto made = make_export_row(row);
            if (!made) {
                print_line("解析错误: " + row_id_text(row) + " - " + made.error());
                continue;
            }
            made->page = progress;
            ++progress->queued;
            run.queue.put({false, std::move(made.value())});
            ++queued;
        }
        if (!cut) progress->all_queued = true;
        if (begin_ == 0) break;

        {
            std::unique_lock lock(lock_);
            while (begin_ == 1) {
                const auto done = static_cast<std::size_t>(complete_nums_ - start);
                if (done >= tuning_.batch_threshold || done >= queued) break;
                progress_.wait_for(lock, tuning_.poll);
            }
        }
        commit_cursor(run);
        if (!progress->next) {
            // Nowhere to go on from: the export ends once these rows are handled.
            run.queue.put({true, {}});
            break;
        }
        cursor = *progress->next;
    }
    print_line("生产停止");
}

void ArchiveExport::consumer(const std::shared_ptr<Run>& run) {
    while (begin_ == 1 || !run->queue.empty()) {
        auto item = run->queue.get(std::chrono::seconds(1));
        if (!item) continue;
        if (item->end) {
            check_all_processed(*run);
            break;
        }
        // After a Stop a writer would return at once; drop the row here.
        if (begin_ == 0) continue;
        {
            std::lock_guard lock(run->mu);
            ++run->writers_submitted;
        }
        auto row = std::make_shared<const ExportRow>(std::move(item->row));
        submit(run, [this, row](Run& r) {
            update_existing_labels(*row);
            {
                std::lock_guard lock(r.mu);
                ++r.writers_ended;
            }
            r.writer_ended.notify_all();
        });
    }
    print_line("消费停止");
}

void ArchiveExport::check_all_processed(Run& run) {
    // Only the writers handed in so far: waiting for the whole pool from one
    // of its own tasks would never end.
    {
        std::unique_lock lock(run.mu);
        run.writer_ended.wait(lock, [&] { return run.writers_ended == run.writers_submitted; });
    }
    begin_ = 0;
    if (callbacks_.finished) callbacks_.finished(run.end);
}

void ArchiveExport::update_existing_labels(const ExportRow& row) {
    if (begin_ == 0) return;
    if (tuning_.before_write) tuning_.before_write(row.rel_item_id);
    const auto folder = folder_type_ == 1
                            ? goods_files::nav_path(nav_nodes_, row.first_nav_id, row.second_nav_id, row.third_nav_id)
                            : goods_files::default_path();
    const std::string name = goods_files::goods_file_name(row.rel_item_id);
    bool failed = false;
    if (!folder) {
        print_line("保存文件错误 " + name + ": " + folder.error());
        failed = true;
    } else if (auto wrote = goods_files::write_goods_file(*folder, row.rel_item_id, row.detail); !wrote) {
        print_line("保存文件错误 " + path_text(*folder / name) + ": " + wrote.error());
        failed = true;
    }
    count(row, failed);
}

void ArchiveExport::count(const ExportRow& row, bool failed) {
    {
        std::lock_guard lock(lock_);
        ++complete_nums_;
        if (failed) ++failed_nums_;
        if (row.page) ++row.page->handled;
        if (callbacks_.counted) callbacks_.counted(complete_nums_, failed_nums_);
    }
    progress_.notify_all();
}

}  // namespace archive

#include "downloads/archive_export.h"

#include <algorithm>
#include <future>
#include <utility>

#include "common/diagnostics.h"
#include "common/flush_pool.h"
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

// A writer's share once staged: its rows in page order, and the flush of
// their files under way.
struct ArchiveExport::Share {
    struct Filing {
        const ExportRow* row = nullptr;
        std::optional<goods_files::StagedGoods> staged;
        std::string error;   // the whole "保存文件错误" line
    };
    std::shared_ptr<const std::vector<ExportRow>> rows;
    std::vector<Filing> filings;
    std::future<Status> flushed;
};

ArchiveExport::ArchiveExport(std::optional<std::int64_t> folder_type, ordered_json nav_nodes, Callbacks callbacks,
                             ExportTuning tuning)
    : folder_type_(folder_type), nav_nodes_(std::move(nav_nodes)), callbacks_(std::move(callbacks)),
      tuning_(tuning), most_staged_(staged_files_to_hold(kMostStaged)) {}

ArchiveExport::~ArchiveExport() {
    stop();
    executor_.reset();   // waits for its tasks, so no writer hands in a share after this
    std::unique_lock lock(finishing_mu_);
    finishing_ended_.wait(lock, [this] { return finishing_ == 0; });
}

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
    executor_->submit([this, run, task = std::move(task)] {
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
    // A share larger than the threshold would keep the producer waiting for
    // counts that come only once the whole share is placed.
    const std::size_t share_size = std::clamp<std::size_t>(tuning_.batch_threshold, 1, kWriterShare);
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
        std::int64_t start = 0;
        {
            std::lock_guard lock(lock_);
            start = staged_rows_;
        }
        std::size_t queued = 0;
        bool cut = false;
        std::vector<ExportRow> share;
        const auto hand_out = [&] {
            if (share.empty()) return;
            run.queue.put({false, std::move(share)});
            share.clear();
        };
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
            share.push_back(std::move(made.value()));
            ++queued;
            if (share.size() >= share_size) hand_out();
        }
        // Rows cut off by a Stop would be dropped by the consumer anyway.
        if (!cut) {
            hand_out();
            progress->all_queued = true;
        }
        if (begin_ == 0) break;

        {
            std::unique_lock lock(lock_);
            while (begin_ == 1) {
                // Written, not yet counted: the flushes of this page wait
                // while the next one is fetched and cleaned.
                const auto done = static_cast<std::size_t>(staged_rows_ - start);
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
        // After a Stop a writer would return at once; drop the share here.
        if (begin_ == 0) continue;
        {
            std::lock_guard lock(run->mu);
            ++run->writers_submitted;
        }
        auto share = std::make_shared<Share>();
        share->rows = std::make_shared<const std::vector<ExportRow>>(std::move(item->rows));
        submit(run, [this, run, share](Run&) {
            stage_share(*share);
            finish_later(run, share);
        });
    }
    print_line("消费停止");
}

void ArchiveExport::writer_ended(Run& run) {
    {
        std::lock_guard lock(run.mu);
        ++run.writers_ended;
    }
    run.writer_ended.notify_all();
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

void ArchiveExport::stage_share(Share& share) {
    share.filings.reserve(share.rows->size());
    {
        std::unique_lock lock(finishing_mu_);
        const std::size_t n = share.rows->size();
        finishing_ended_.wait(lock, [&] { return staged_ == 0 || staged_ + n <= most_staged_; });
        staged_ += n;
    }
    // A Stop ends the staging; what was staged by then is finished.
    for (const ExportRow& row : *share.rows) {
        if (begin_ == 0) break;
        if (tuning_.before_write) tuning_.before_write(row.rel_item_id);
        Share::Filing& f = share.filings.emplace_back();
        f.row = &row;
        const auto folder =
            folder_type_ == 1 ? goods_files::nav_path(nav_nodes_, row.first_nav_id, row.second_nav_id, row.third_nav_id)
                              : goods_files::default_path();
        const std::string name = goods_files::goods_file_name(row.rel_item_id);
        if (!folder) {
            f.error = "保存文件错误 " + name + ": " + folder.error();
            continue;
        }
        auto staged = goods_files::stage_goods_text(*folder, row.rel_item_id, goods_files::goods_file_text(row.detail));
        if (!staged) {
            f.error = "保存文件错误 " + path_text(*folder / name) + ": " + staged.error();
            continue;
        }
        f.staged = std::move(staged.value());
    }
    std::vector<StagedFile*> files;
    for (Share::Filing& f : share.filings)
        if (f.staged && !f.staged->whole_file_there) files.push_back(&f.staged->file);
    share.flushed = flush_staged_async(files);
    {
        std::lock_guard lock(lock_);
        staged_rows_ += static_cast<std::int64_t>(share.filings.size());
    }
    progress_.notify_all();
}

void ArchiveExport::finish_share(Share& share) {
    const Status flushed = share.flushed.get();
    // In page order, so rows of one goods are filed as one writer would file them.
    std::vector<std::filesystem::path> filed;
    for (Share::Filing& f : share.filings) {
        if (!f.staged) continue;
        auto placed = flushed || f.staged->whole_file_there ? goods_files::place_goods(*f.staged)
                                                             : Result<bool>::fail(flushed.error());
        if (!placed) f.error = "保存文件错误 " + path_text(f.staged->target) + ": " + placed.error();
        else filed.push_back(f.staged->target);
    }
    {
        std::lock_guard lock(finishing_mu_);
        staged_ -= share.rows->size();
        finishing_ended_.notify_all();
    }
    // A row counts as handled, and lets the cursor pass its page, only once
    // its file's name is on the disk.
    const Status folders = flush_folders(filed);
    for (Share::Filing& f : share.filings) {
        if (f.staged && f.error.empty() && !folders)
            f.error = "保存文件错误 " + path_text(f.staged->target) + ": " + folders.error();
        if (!f.error.empty()) print_line(f.error);
        count(*f.row, !f.error.empty());
    }
}

void ArchiveExport::finish_later(const std::shared_ptr<Run>& run, std::shared_ptr<Share> share) {
    ++run->live;
    {
        std::lock_guard lock(finishing_mu_);
        ++finishing_;
    }
    // The wait for the disk is not the writer's: it goes on to the next
    // share meanwhile, and the flushes of many shares wait together.
    (void)flush_pool::run_all({[this, run, share = std::move(share)] {
        finish_share(*share);
        writer_ended(*run);
        task_ended(*run);
        std::lock_guard lock(finishing_mu_);
        --finishing_;
        finishing_ended_.notify_all();   // under the lock: the destructor waits on it
        return Status{};
    }});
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

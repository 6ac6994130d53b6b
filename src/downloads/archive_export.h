#pragma once
// The history export without widgets: a producer that pages through the
// service's download history with a cursor, a consumer that hands each
// share of cleaned records to a writer, and the writers that file the goods
// files of a share with their data flushed together and their folders
// flushed once before the share's rows count, all on one pool of five
// workers that lives as long as the page; a share's flush is waited for on
// the flush threads.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "common/result.h"
#include "common/unbounded_queue.h"
#include "downloads/archive_pool.h"
#include "store/server_result.h"

namespace archive {

// One page request: the reply as parsed JSON, or, when no reply could be
// read (no connection, time-out, a body that is not JSON), the failure
// result with the reason.
struct HistoryPage {
    ServerResult result;
    bool failed = false;
    std::string error;
};

// GET "api/user/downRecord?id=<cursor>" with the session token. A failure
// prints "请求历史记录错误: {error}".
HistoryPage get_history(std::int64_t cursor);

// The rows of a page (data/list), empty when the reply has none.
const ordered_json& page_rows(const ServerResult& result);
// The service's message when it refused the page (a reply object whose code
// is not "0"), nullopt for any other reply.
std::optional<std::string> refusal(const ServerResult& result);
// The next cursor (data/id) as a whole number, nullopt when missing or not one.
std::optional<std::int64_t> next_cursor(const ServerResult& result);

// The writers' progress on the rows queued from one page.
struct PageProgress {
    std::optional<std::int64_t> next;    // the cursor after this page
    std::atomic<std::size_t> queued{0};
    std::atomic<std::size_t> handled{0};
    std::atomic<bool> all_queued{false};  // no row of the page was left out by a Stop
    bool done() const { return all_queued && handled >= queued; }
};

// One history row, cleaned and ready for its writer.
struct ExportRow {
    ordered_json id;
    std::int64_t rel_item_id = 0;
    std::optional<std::int64_t> first_nav_id, second_nav_id, third_nav_id;
    ordered_json detail;
    std::shared_ptr<PageProgress> page;
};

// Builds the export row of a history row: the record unpacked, its title
// looked up leniently and filled from the row's title when null, escape
// repair when the title asks for it, presale blanking. Fails when the row
// is not an object, its relItemId is not a whole number, or its record does
// not unpack or is not an object.
Result<ExportRow> make_export_row(const ordered_json& row);

// A history row's id as the "解析错误" line names it.
std::string row_id_text(const ordered_json& row);

// A writer's share of a page: rows in page order, staged, flushed, placed,
// and their folders flushed before they count. A writer stages its share and
// goes on to the next while the share's flush waits on the flush threads, so
// the flushes of many shares wait together. Each staged file holds a file
// handle until it is placed: at kMostStaged files (fewer where the process
// may not open that many) a writer waits before it stages more.
inline constexpr std::size_t kWriterShare = 256;   // a page of 1,000 rows in four flushes
inline constexpr std::size_t kMostStaged = 2048;

// An item with end set closes the queue; any other holds one writer's share.
struct QueueItem {
    bool end = false;
    std::vector<ExportRow> rows;
};
using HistoryQueue = UnboundedQueue<QueueItem>;

// How an export ended.
struct ExportEnd {
    bool failed = false;   // a page request failed or was refused; the cursor stays on that page
    bool refused = false;  // the service answered with a refusal; error holds its message
    std::string error;
};

// The producer's pacing: it asks for the next page once the writers have
// written the page's rows or batch_threshold of them, testing every poll (a
// row counts later, once its file's name is on the disk).
struct ExportTuning {
    std::size_t batch_threshold = 1000;
    std::chrono::milliseconds poll{500};
    // Called by a writer that is about to write a row, so tests can hold it.
    std::function<void(std::int64_t goods_id)> before_write;
};

class ArchiveExport {
public:
    struct Callbacks {
        // A writer counted its row; called under the counter's lock, so calls
        // come in the order of the counts.
        std::function<void(std::int64_t complete, std::int64_t failed)> counted;
        // The end marker was reached and every writer handed in has ended.
        std::function<void(const ExportEnd&)> finished;
        // Every task of the export has ended; Start is possible again.
        std::function<void()> settled;
    };

    // folder_type: the settings row's folder mode (nullopt: no row);
    // nav_nodes: the category tree read when the page was built.
    ArchiveExport(std::optional<std::int64_t> folder_type, ordered_json nav_nodes, Callbacks callbacks,
                  ExportTuning tuning = ExportTuning());
    // Stops an export and waits for the pool's tasks to end.
    ~ArchiveExport();
    ArchiveExport(const ArchiveExport&) = delete;
    ArchiveExport& operator=(const ArchiveExport&) = delete;

    // False (and nothing starts) while the tasks of an earlier export run.
    bool start();
    void stop();

    int begin() const { return begin_; }
    // Tasks of an export are still running (also after a Stop).
    bool busy() const { return busy_; }
    std::int64_t history_id() const { return history_id_; }
    std::int64_t complete_nums() const;
    std::int64_t failed_nums() const;

private:
    struct Run;
    void producer(Run& run);
    void consumer(const std::shared_ptr<Run>& run);
    struct Share;
    void stage_share(Share& share);
    void finish_share(Share& share);
    void finish_later(const std::shared_ptr<Run>& run, std::shared_ptr<Share> share);
    void writer_ended(Run& run);
    void check_all_processed(Run& run);
    void submit(const std::shared_ptr<Run>& run, std::function<void(Run&)> task);
    void task_ended(Run& run);
    void commit_cursor(Run& run);
    void count(const ExportRow& row, bool failed);

    std::optional<std::int64_t> folder_type_;
    ordered_json nav_nodes_;
    Callbacks callbacks_;
    ExportTuning tuning_;

    std::atomic<int> begin_{0};
    std::atomic<bool> busy_{false};
    std::atomic<std::int64_t> history_id_{0};

    mutable std::mutex lock_;            // complete_nums_, failed_nums_ and the counter text
    std::condition_variable progress_;   // a row was counted, or Stop
    std::int64_t complete_nums_ = 0;
    std::int64_t failed_nums_ = 0;
    std::int64_t staged_rows_ = 0;   // rows the writers have written or failed, counted or not

    // A share's flush and what follows it run on the flush threads; the
    // destructor waits for them.
    std::mutex finishing_mu_;
    std::condition_variable finishing_ended_;
    std::size_t finishing_ = 0;
    std::size_t staged_ = 0;   // files staged and not yet placed, under finishing_mu_
    std::size_t most_staged_;

    std::optional<WorkerPool> executor_{std::in_place, 5};   // last: its tasks use everything above
};

}  // namespace archive

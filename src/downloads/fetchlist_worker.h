#pragma once
// The download run without widgets: a producer that moves the queued rows of
// "down" onto an in-memory queue and a consumer that files each goods, writes
// its outcome row and drops it from "down_tmp". The consumer has the records
// unpacked, cleaned and their files staged on a small pool of workers, and
// places the files, reports the goods and writes their outcome rows and
// down_tmp deletions itself in queue order; the file placing and the store
// writes of both threads go in groups.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/unbounded_queue.h"
#include "records/goods_files.h"
#include "store/sqlite_cache.h"

namespace fetchlist {

// Column positions of a "down" row.
enum DownColumn : std::size_t { kId, kRelItemId, kTitle, kPrice, kDetail, kNavFirst, kNavSecond, kNavThird };

// A queued row with its index among the rows read at Start.
struct Task {
    DbRow row;
    std::size_t index = 0;
};

// Unbounded; the producer never waits for the consumer.
using TaskQueue = UnboundedQueue<Task>;

enum class Outcome {
    written,   // the goods file was written or was already there
    failed,    // the record itself is unusable; recorded as failed
    refused,   // the file system refused; kept in down_tmp for the next start
};

struct GoodsOutcome {
    Outcome outcome = Outcome::failed;
    std::filesystem::path folder;   // for written
    std::string error;
};

// Unpacks and cleans the row's record and files it by the folder mode
// (nullopt: no settings row).
GoodsOutcome file_goods(const DbRow& row, std::optional<std::int64_t> folder_type);

// The two halves of file_goods: everything but the file write, which any
// thread may do, and the write.
struct PreparedGoods {
    GoodsOutcome outcome;          // failed or refused: final; written: the file is still to be written
    std::int64_t goods_id = 0;
    std::string text;              // the goods file's text
};
PreparedGoods prepare_goods(const DbRow& row, std::optional<std::int64_t> folder_type);
GoodsOutcome write_prepared(PreparedGoods& prepared);

// The folder as the absolute path text shown and stored in "url".
std::string path_text(const std::filesystem::path& folder);

// The store writes that follow filing one goods: the outcome row and the
// down_tmp deletion; a refused goods writes neither.
void store_outcome(SQLiteCache& db, const DbRow& row, const GoodsOutcome& outcome);
// The same writes as one entry of a group (nullopt: a refused goods).
std::optional<SQLiteCache::FinishedDownload> finished_download(const DbRow& row, const GoodsOutcome& outcome);

// Store writes gathered into one transaction per group: a group is written
// when it holds kGroupSize entries, when its first entry is kGroupAge old, and
// whenever the caller flushes (at Stop and at the end). A crash loses at most
// the open group's writes; its goods stay in down_tmp, and on the next run a
// goods whose file exists counts as written without being written again.
inline constexpr std::size_t kGroupSize = 100;
inline constexpr std::chrono::milliseconds kGroupAge{100};


// Goods files are staged on the workers and placed by the consumer in queue
// order, in groups after their data has been flushed; the folders that
// received them are flushed once per group before the group's outcome rows
// are written, so no goods is recorded as filed whose name a power loss
// could take. A group is sealed once it holds kPlaceGroup files or its first
// is kGroupAge old, if fewer than kGroupsFlushing groups are waiting for
// their flushes; else it grows, so a slow disk gets fewer and larger flushes.
// Each staged file holds a file handle until it is placed: at kMostStaged
// unplaced files (fewer where the process may not open that many) the
// consumer waits for the groups in flight. Under a busy disk each flush
// waits long, and the files that wait together are committed together, so
// many files staged ahead cost few waits.
inline constexpr std::size_t kPlaceGroup = 64;
inline constexpr std::size_t kGroupsFlushing = 4;
inline constexpr std::size_t kMostStaged = 4096;

// A prepared goods whose file is staged and still to be placed.
struct StagedTask {
    Task task;
    GoodsOutcome outcome;                            // failed or refused: final
    std::optional<goods_files::StagedGoods> staged;  // written: the file to place
};

// What the consumer reports about one handled row.
struct Handled {
    std::size_t index = 0;
    Outcome outcome = Outcome::failed;
    std::string path_text;   // written only
};

// One Start: its two threads, its rows and their processed flags. Callbacks
// run on the consumer thread.
class FetchRun {
public:
    struct Callbacks {
        std::function<void(const Handled&)> handled;
        std::function<void()> all_processed;   // the last row has been handled
        std::function<void()> consumer_ended;  // the consumer's very last act
    };
    FetchRun(std::shared_ptr<SQLiteCache> db, std::vector<DbRow> rows, std::optional<std::int64_t> folder_type,
             Callbacks callbacks);
    // Stops and waits for both threads.
    ~FetchRun();
    FetchRun(const FetchRun&) = delete;
    FetchRun& operator=(const FetchRun&) = delete;

    void start();
    // No further row is queued; rows already queued are still handled.
    void stop() { begin = 0; }
    bool running() const { return begin == 1; }
    bool consumer_done() const { return consumer_done_; }
    // Waits for both threads to end.
    void join();

    // 1 while the run is going, 0 when stopping or finished.
    std::atomic<int> begin{0};

private:
    void producer();
    void consumer();
    void update_existing_labels(const Task& task, const GoodsOutcome& outcome);
    void check_all_processed();
    void flush_finished();
    // A group's files are flushed, then placed in queue order, then their
    // folders are flushed; only then are its goods reported and recorded.
    struct PlaceGroup {
        std::vector<StagedTask> tasks;
        std::future<Status> flushed;          // the files' data
        bool placed = false;
        std::future<Status> folders_flushed;  // once placed
    };
    void place_group(PlaceGroup& group);
    void seal_group();
    bool place_flushed(bool wait);
    void place_all();
    std::size_t staged_open() const;
    void flush_deletions(std::vector<DbValue>& ids);

    std::shared_ptr<SQLiteCache> db_;
    std::vector<DbRow> down_result_;
    std::optional<std::int64_t> folder_type_;
    Callbacks callbacks_;
    TaskQueue queue_;
    std::vector<bool> processed_status_;   // consumer thread only
    std::size_t processed_count_ = 0;
    std::vector<StagedTask> placing_;                        // staged, in queue order; consumer thread only
    std::deque<PlaceGroup> flushing_;                        // sealed groups, oldest first; consumer thread only
    std::vector<SQLiteCache::FinishedDownload> finished_;   // the consumer's open group
    std::chrono::steady_clock::time_point finished_since_;
    std::atomic<bool> producer_done_{false};
    std::atomic<bool> consumer_done_{false};
    std::thread producer_thread_, consumer_thread_;
};

}  // namespace fetchlist

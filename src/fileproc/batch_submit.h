#pragma once
// Batch submission of a folder of goods files, without widgets: each file's
// record is posted to the parse-job store, and a goods not yet in `record` is
// submitted to the service without charge and recorded, so that the catalogue
// skips it from then on. Files are handled on a pool of up to ten threads;
// what a batch has to show goes out through BatchEvents.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/http.h"
#include "common/result.h"
#include "records/goods_record.h"
#include "store/server_result.h"
#include "store/sqlite_cache.h"

// The texts in which the settings page and the stand-alone page differ.
// "{path}" and "{error}" are replaced.
struct BatchTexts {
    std::string read_failure;       // the file could not be read
    std::string fallback_warning;   // the file fit no encoding and was read with replacements
};

struct BatchCounts {
    int processed = 0;
    int success = 0;
    int fail = 0;
};

// The three counters of a page's batches, read and changed under `lock`. A
// batch started while another runs sets them to 0, and both count on into them.
struct BatchCounters {
    mutable std::mutex lock;
    int processed_count = 0;
    int save_success_count = 0;
    int save_fail_count = 0;
    // With `lock` held.
    BatchCounts read_locked() const { return {processed_count, save_success_count, save_fail_count}; }
    void reset_locked() { processed_count = save_success_count = save_fail_count = 0; }
};

// What a finished batch reports.
struct BatchSummary {
    int total = 0;
    BatchCounts counts;
    std::vector<std::string> failed_files;   // names, in the order of the batch
};

// Called from pool threads and the coordinator, never on the GUI thread; the
// receiver hands what it shows to the GUI thread itself.
struct BatchEvents {
    std::function<void(const std::string& message)> status;
    // After each file, with the counters' lock held: the counts arrive in the
    // order they were made, none from before a reset after it.
    std::function<void(const BatchCounts& counts)> stats;
    std::function<void(const BatchSummary& summary)> finished;
};

inline constexpr int kBatchMaxWorkers = 10;
// How many failed file names the final box lists.
inline constexpr std::size_t kBatchListedFailures = 20;

// A path as UTF-8 text; bytes of a name that are not UTF-8 (possible on
// Linux) are dropped, so that it can still be shown and sent.
std::string batch_path_text(const std::filesystem::path& p);

// The goods files of a batch: entries directly in the folder whose names end
// in ".txt" in any letter case, sorted by name.
Result<std::vector<std::filesystem::path>> list_goods_files(const std::filesystem::path& folder);

// The largest goods file read: far beyond any record that unpacks (a file
// holds one record, indented), so that a stray large file fails at once.
inline constexpr std::size_t kMaxGoodsFileBytes = 2 * goods_record::kMaxDetailBytes;

// A goods file's text: UTF-8 (a leading byte-order mark dropped), else
// GB18030, else GB2312; a file that fits none is read as GB2312 with U+FFFD
// for what does not decode, and a warning is printed. White space at both
// ends is removed. Fails when the file cannot be read, is no regular file or
// is larger than kMaxGoodsFileBytes.
Result<std::string> read_single_txt(const std::filesystem::path& file, const BatchTexts& texts);

// GB2312 to UTF-8, strict (nullopt on any undecodable sequence) or with U+FFFD
// in place of each undecodable byte (an incomplete sequence at the end: one
// replacement for the rest).
std::optional<std::string> decode_gb2312_strict(std::string_view bytes);
std::string decode_gb2312_replacing(std::string_view bytes);

// The outcome of the post to the parse-job store.
struct JobPostResult {
    enum class Kind { Ok, RequestFailed, NotJson } kind = Kind::Ok;
    ServerResult reply;   // the parsed reply when Ok
    std::string error;    // what went wrong otherwise
};

// Posts the GoodsJob {"rel_item_id": goods id as text, "goods": record} to the
// parse-job store's save address; an HTTP error status is a failed request.
// With a session, the request goes over its open connection.
JobPostResult send_api_request(const nlohmann::ordered_json& record, const std::string& goods_id,
                               http::Session* session = nullptr);

// Submits the goods id to the service without charge; a failed request
// yields the local failure result (code -1).
ServerResult save_reload(const std::string& goods_id, http::Session* session = nullptr);

// "[HH:MM:SS] message", the local time of now.
std::string stamped_status(const std::string& message);

// The text of the final status line and box.
std::string batch_final_text(const BatchSummary& summary);
// The final box: the final text and, after failures, the first failed names
// and how many failed.
std::string batch_box_text(const BatchSummary& summary);

// One batch: its files, events and the counters it counts into (its own when
// none are given). Start it with run(); it keeps itself alive until the last
// file is handled and `finished` has been called.
class BatchRun : public std::enable_shared_from_this<BatchRun> {
public:
    BatchRun(std::vector<std::filesystem::path> files, BatchTexts texts, BatchEvents events,
             std::filesystem::path db_file = "cache.db", std::shared_ptr<BatchCounters> counters = nullptr);

    // Starts the coordinator thread (it ends with the process) and returns.
    void run();
    // Runs the pool on this thread and returns when the batch is done.
    void run_here();

    // Handles one file on a pool worker; true when it counts as a success.
    // Each worker keeps its connections open for its next files.
    bool process_single_file(const std::filesystem::path& file, http::Session* session = nullptr);

    BatchCounts counts() const;
    int total_files() const { return static_cast<int>(files_.size()); }

private:
    enum class Outcome { Success, Failure, Recording };
    struct NewRecord {
        std::int64_t goods_id;
        std::string id;
        std::string name;
    };
    Outcome handle_file(const std::filesystem::path& file, const std::string& name, http::Session* session);
    void record_new(NewRecord goods);
    void file_done(const std::string& name, bool ok);
    void status(const std::string& message) const;

    std::vector<std::filesystem::path> files_;
    BatchTexts texts_;
    BatchEvents events_;
    SQLiteCache db_;

    const std::shared_ptr<BatchCounters> counters_;
    std::mutex failed_mutex_;
    std::vector<std::string> failed_files_;

    // Record rows waiting to be written; one worker at a time writes all
    // that have gathered in one transaction.
    std::mutex write_mutex_;
    std::vector<NewRecord> to_write_;
    bool writing_ = false;
};

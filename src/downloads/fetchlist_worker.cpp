/*
 * Turns queued "down" rows into goods files and outcome rows, and runs the two threads of a
 * FetchRun. prepare_goods does every check and builds the file text; write_prepared, or the pool's
 * staging, does the disk part; finished_download turns an outcome into the store entry used both
 * by store_outcome and by the consumer's groups. The producer queues rows and hands their ids to
 * del_down_rows in groups. The consumer feeds a FilingPool, gathers staged files in placing_,
 * seals them into flushing_ groups and reports them in queue order. Once every index is reported,
 * begin drops to 0. begin and producer_done_ are the only state both threads touch.
 */
#include "downloads/fetchlist_worker.h"
#include "downloads/filing_pool.h"
#include "common/diagnostics.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "records/goods_files.h"
#include "records/goods_record.h"
#include "records/record_cleaning.h"
#include "common/json_text.h"
#include "common/text_rules.h"

namespace fetchlist {

namespace {

// Any alternative other than integer, double or text becomes JSON null; this is only used to fill
// a null title from the row's title cell.
ordered_json as_json(const DbValue& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (const auto* d = std::get_if<double>(&v)) return *d;
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    return nullptr;
}

// Ids come back as integers; a text id is taken only as a whole number.
std::optional<std::int64_t> whole(const DbValue& v) {
    if (auto i = db_int(v)) return i;
    if (const auto* s = std::get_if<std::string>(&v)) return text_rules::parse_whole(*s);
    // Any other cell type yields nullopt, which prepare_goods reports as a non-integer id.
    return std::nullopt;
}

GoodsOutcome failed(std::string error) { return {Outcome::failed, {}, std::move(error)}; }

}  // namespace

PreparedGoods prepare_goods(const DbRow& row, std::optional<std::int64_t> folder_type) {
    PreparedGoods p;
    // kNavThird is the eighth column, so a row needs at least 8 cells; a 7-cell row fails here
    // with goods_id 0.
    if (row.size() <= kNavThird) return {failed("队列行的列数不对"), 0, {}};
    const auto goods_id = whole(row[kRelItemId]);
    if (!goods_id) return {failed("商品ID不是整数"), 0, {}};
    p.goods_id = *goods_id;

    auto unpacked = goods_record::unpack_detail(db_text(row[kDetail]));
    if (!unpacked) return {failed(unpacked.error()), p.goods_id, {}};
    ordered_json record = std::move(unpacked.value());

    auto lookup = goods_record::title_lookup_strict(record);
    if (!lookup) return {failed(lookup.error()), p.goods_id, {}};
    const ordered_json& title = lookup->title;
    // A null title is filled from the row's title cell; a non-empty escaped title has the whole
    // record's escapes processed, and the callback only prints each error.
    if (title.is_null()) {
        goods_record::fill_null_title(record, lookup->shape, as_json(row[kTitle]));
    } else if (title.is_string() && !title.get_ref<const std::string&>().empty() &&
               record_cleaning::is_unicode_escape(title.get_ref<const std::string&>())) {
        record = record_cleaning::process_escape_sequences(record, [](const std::string& error) {
            print_line("处理字符串时出错: " + error + "，保留原始字符串");
        });
    }
    // A presale replacement that fails marks the goods failed, not refused, so it is recorded and
    // leaves the queue.
    if (auto blanked = record_cleaning::replace_presale_in_dict(record); !blanked)
        return {failed(blanked.error()), p.goods_id, {}};

    // From here on only the file system can say no; such a goods stays queued.
    auto folder = goods_files::goods_folder(folder_type, whole(row[kNavFirst]), whole(row[kNavSecond]),
                                            whole(row[kNavThird]));
    if (!folder) return {{Outcome::refused, {}, folder.error()}, p.goods_id, {}};
    // The text is built now so that the write, on any thread, needs only folder, id and text.
    p.outcome = {Outcome::written, std::move(folder.value()), {}};
    p.text = goods_files::goods_file_text(record);
    json_text::release(record);
    return p;
}

GoodsOutcome write_prepared(PreparedGoods& prepared) {
    // Failed and refused outcomes pass through unchanged; only a written one is tried on disk, and
    // a write error turns it into refused so the goods stays queued.
    if (prepared.outcome.outcome != Outcome::written) return std::move(prepared.outcome);
    auto wrote = goods_files::write_goods_text(prepared.outcome.folder, prepared.goods_id, prepared.text);
    if (!wrote) return {Outcome::refused, {}, wrote.error()};
    return std::move(prepared.outcome);
}

GoodsOutcome file_goods(const DbRow& row, std::optional<std::int64_t> folder_type) {
    PreparedGoods prepared = prepare_goods(row, folder_type);
    return write_prepared(prepared);
}

std::string path_text(const std::filesystem::path& folder) {
    // Copied byte by byte so the result is a std::string whichever character type u8string
    // returns.
    const auto u8 = std::filesystem::absolute(folder).u8string();
    return {u8.begin(), u8.end()};
}

std::optional<SQLiteCache::FinishedDownload> finished_download(const DbRow& row, const GoodsOutcome& outcome) {
    // A refused goods, or a row too short to hold its goods id, gives no entry; missing price or
    // title cells become empty values, and a failed goods gets an empty path text.
    if (outcome.outcome == Outcome::refused || row.size() <= kRelItemId) return std::nullopt;
    const bool ok = outcome.outcome == Outcome::written;
    const DbValue price = row.size() > kPrice ? row[kPrice] : DbValue{};
    const DbValue title = row.size() > kTitle ? row[kTitle] : DbValue{};
    return SQLiteCache::FinishedDownload{
        RecordRow{row[kRelItemId], title, price, ok ? DbValue{path_text(outcome.folder)} : DbValue{std::string()},
                  std::string(ok ? "成功" : "失败"), std::string("已完成")},
        row[kRelItemId], row[kId]};
}

void store_outcome(SQLiteCache& db, const DbRow& row, const GoodsOutcome& outcome) {
    if (auto done = finished_download(row, outcome)) db.record_downloads({std::move(*done)});
}

// One false flag per row read at Start, indexed by Task::index.
FetchRun::FetchRun(std::shared_ptr<SQLiteCache> db, std::vector<DbRow> rows, std::optional<std::int64_t> folder_type,
                   Callbacks callbacks)
    : db_(std::move(db)), down_result_(std::move(rows)), folder_type_(folder_type),
      callbacks_(std::move(callbacks)), processed_status_(down_result_.size(), false) {}

// stop ends the producer's loop; join then waits for the consumer to drain what was already
// queued.
FetchRun::~FetchRun() {
    stop();
    join();
}

void FetchRun::start() {
    // Set before the threads exist, so both loop conditions see 1 on their first check.
    begin = 1;
    producer_thread_ = std::thread([this] { producer(); });
    consumer_thread_ = std::thread([this] { consumer(); });
}

void FetchRun::join() {
    if (producer_thread_.joinable()) producer_thread_.join();
    if (consumer_thread_.joinable()) consumer_thread_.join();
}

void FetchRun::flush_deletions(std::vector<DbValue>& ids) {
    db_->del_down_rows(ids);
    ids.clear();
}

void FetchRun::producer() {
    std::vector<DbValue> deletions;
    auto since = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < down_result_.size() && begin == 1; ++i) {
        // The row is queued before its id is listed for deletion. The delete group's age counts
        // from its first id: 100 ids or 100 ms, whichever comes first, triggers a flush.
        queue_.put(Task{down_result_[i], i});
        if (deletions.empty()) since = std::chrono::steady_clock::now();
        deletions.push_back(down_result_[i][kId]);
        if (deletions.size() >= kGroupSize || std::chrono::steady_clock::now() - since >= kGroupAge)
            flush_deletions(deletions);
    }
    // The remainder is flushed before producer_done_ is set, so the consumer never sees the
    // producer done with deletions pending.
    flush_deletions(deletions);
    producer_done_ = true;
    print_line("生产者结束");
}

void FetchRun::flush_finished() {
    if (finished_.empty()) return;
    db_->record_downloads(finished_);
    finished_.clear();
}

void FetchRun::seal_group() {
    if (placing_.empty()) return;
    PlaceGroup group;
    group.tasks = std::move(placing_);
    placing_.clear();
    std::vector<StagedFile*> files;
    // Files reported as already whole on disk are left out of the data flush.
    for (StagedTask& t : group.tasks)
        if (t.staged && !t.staged->whole_file_there) files.push_back(&t.staged->file);
    // The flush waits on the disk: the next group is prepared meanwhile.
    group.flushed = flush_staged_async(files);
    flushing_.push_back(std::move(group));
}

void FetchRun::place_group(PlaceGroup& group) {
    // Blocks until this group's data flush ends. A failed flush makes every staged goods of the
    // group refused with that error.
    const Status flushed = group.flushed.get();
    std::vector<std::filesystem::path> filed;
    for (StagedTask& t : group.tasks) {
        if (!t.staged) continue;
        auto placed = flushed ? goods_files::place_goods(*t.staged) : Result<bool>::fail(flushed.error());
        if (!placed) {
            t.outcome = {Outcome::refused, {}, placed.error()};
            // Dropping the staged file keeps this goods out of the folder flush and out of the
            // folder-error check below.
            t.staged.reset();
            continue;
        }
        // A file found there too: a killed run may have placed it without
        // flushing its folder.
        filed.push_back(t.staged->target);
    }
    group.placed = true;
    group.folders_flushed = flush_folders_async(filed);
}

bool FetchRun::place_flushed(bool wait) {
    const auto ready = [](const std::future<Status>& f) {
        return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    bool placed_any = false;
    // Placed in queue order: a group only after the one before it.
    for (PlaceGroup& group : flushing_) {
        if (group.placed) continue;
        // Without wait, it stops at the first group whose flush is still running, so no group is
        // placed before an older one.
        if (!wait && !ready(group.flushed)) break;
        place_group(group);
        placed_any = true;
    }
    // Reports are taken only from the front, so the handled callbacks and outcome rows follow
    // queue order. A failed folder flush turns every still-staged goods refused.
    while (!flushing_.empty() && flushing_.front().placed) {
        PlaceGroup& group = flushing_.front();
        if (!wait && !ready(group.folders_flushed)) break;
        const Status folders = group.folders_flushed.get();
        for (StagedTask& t : group.tasks) {
            if (t.staged && !folders) t.outcome = {Outcome::refused, {}, folders.error()};
            update_existing_labels(t.task, t.outcome);
        }
        flushing_.pop_front();
        placed_any = true;
    }
    return placed_any;
}

std::size_t FetchRun::staged_open() const {
    // Counts tasks whose files are not placed yet: the open group plus sealed, unplaced groups.
    // Failed tasks without a file count too.
    std::size_t open = placing_.size();
    for (const PlaceGroup& group : flushing_)
        if (!group.placed) open += group.tasks.size();
    return open;
}

void FetchRun::place_all() {
    seal_group();
    // Waits for every group, sealed or just sealed, to be placed and reported.
    place_flushed(true);
}

void FetchRun::consumer() {
    FilingPool pool(pool_size(), folder_type_);
    // Enough tasks ahead to keep the workers busy while the files are placed.
    const std::size_t window = 4 * std::max<std::size_t>(1, pool_size()) + kPlaceGroup / 4;
    const std::size_t most_staged = staged_files_to_hold(kMostStaged);
    bool was_running = true;
    auto placing_since = std::chrono::steady_clock::now();
    // Waiting for the producer too: a row it queues just after a Stop must
    // still be handled, as its "down" row is gone.
    while (begin == 1 || !producer_done_ || !queue_.empty() || pool.in_flight() > 0) {
        // Runs once, when begin first reads 0, so outcomes so far are stored before the remaining
        // rows are drained.
        if (was_running && begin != 1) {   // at Stop
            place_all();
            flush_finished();
        }
        was_running = begin == 1;
        while (pool.in_flight() < window) {
            auto task = queue_.try_get();
            if (!task) break;
            pool.submit(std::move(*task));
        }
        if (pool.in_flight() == 0) {
            // Nothing to do: place and write what is open.
            if (!placing_.empty() || !flushing_.empty()) {
                place_all();   // may have been the last rows
                continue;
            }
            flush_finished();
            // Waits at most a second, so an idle consumer rechecks begin and producer_done_ each
            // second.
            if (auto task = queue_.get(std::chrono::seconds(1))) pool.submit(std::move(*task));
            continue;
        }
        if (placing_.empty()) placing_since = std::chrono::steady_clock::now();
        // Blocks until the oldest submitted task is staged.
        placing_.push_back(pool.next());
        place_flushed(false);
        // While the disk is slow the open group grows instead of waiting: a
        // flush costs about the same for many files as for a few.
        const bool due =
            placing_.size() >= kPlaceGroup || std::chrono::steady_clock::now() - placing_since >= kGroupAge;
        // A due group stays open while kGroupsFlushing groups still await their flushes. Only at
        // most_staged open files does the consumer block on them.
        if (due && flushing_.size() < kGroupsFlushing) {
            seal_group();
        } else if (staged_open() >= most_staged) {
            place_flushed(true);
            seal_group();
        }
    }
    place_all();
    flush_finished();
    print_line("消费者结束");
    // Set before consumer_ended runs, so the callback sees consumer_done() true.
    consumer_done_ = true;
    if (callbacks_.consumer_ended) callbacks_.consumer_ended();
}

void FetchRun::update_existing_labels(const Task& task, const GoodsOutcome& outcome) {
    Handled handled{task.index, outcome.outcome, {}};
    if (outcome.outcome == Outcome::written) {
        handled.path_text = path_text(outcome.folder);
    } else {
        print_line("失败了");
        if (!outcome.error.empty()) print_line(outcome.error);
    }
    if (callbacks_.handled) callbacks_.handled(handled);
    // A refused goods adds no entry but still counts as processed below. The open group is stored
    // at 100 entries or 100 ms after its first.
    if (auto done = finished_download(task.row, outcome)) {
        if (finished_.empty()) finished_since_ = std::chrono::steady_clock::now();
        finished_.push_back(std::move(*done));
        if (finished_.size() >= kGroupSize || std::chrono::steady_clock::now() - finished_since_ >= kGroupAge)
            flush_finished();
    }
    processed_status_[task.index] = true;
    ++processed_count_;
    check_all_processed();
}

void FetchRun::check_all_processed() {
    // Each index is queued once, so the count stands for all the flags.
    if (processed_count_ < processed_status_.size()) return;
    flush_finished();   // the run is over only once its outcomes are stored
    begin = 0;
    if (callbacks_.all_processed) callbacks_.all_processed();
}

}  // namespace fetchlist

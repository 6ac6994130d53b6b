#include "downloads/fetchlist_worker.h"
#include "common/diagnostics.h"

#include <cstdio>
#include <utility>

#include "records/goods_files.h"
#include "records/goods_record.h"
#include "records/record_cleaning.h"
#include "common/text_rules.h"

namespace fetchlist {

void TaskQueue::put(Task task) {
    {
        std::lock_guard lock(mu_);
        tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
}

std::optional<Task> TaskQueue::get(std::chrono::milliseconds wait) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, wait, [&] { return !tasks_.empty(); })) return std::nullopt;
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    return task;
}

bool TaskQueue::empty() const {
    std::lock_guard lock(mu_);
    return tasks_.empty();
}

namespace {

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
    return std::nullopt;
}

GoodsOutcome failed(std::string error) { return {Outcome::failed, {}, std::move(error)}; }

}  // namespace

GoodsOutcome file_goods(const DbRow& row, std::optional<std::int64_t> folder_type) {
    if (row.size() <= kNavThird) return failed("队列行的列数不对");
    const auto goods_id = whole(row[kRelItemId]);
    if (!goods_id) return failed("商品ID不是整数");

    auto unpacked = goods_record::unpack_detail(db_text(row[kDetail]));
    if (!unpacked) return failed(unpacked.error());
    ordered_json record = std::move(unpacked.value());

    auto lookup = goods_record::title_lookup_strict(record);
    if (!lookup) return failed(lookup.error());
    const ordered_json& title = lookup->title;
    if (title.is_null()) {
        goods_record::fill_null_title(record, lookup->shape, as_json(row[kTitle]));
    } else if (title.is_string() && !title.get_ref<const std::string&>().empty() &&
               record_cleaning::is_unicode_escape(title.get_ref<const std::string&>())) {
        record = record_cleaning::process_escape_sequences(record, [](const std::string& error) {
            print_line("处理字符串时出错: " + error + "，保留原始字符串");
        });
    }
    if (auto blanked = record_cleaning::replace_presale_in_dict(record); !blanked) return failed(blanked.error());

    // From here on only the file system can say no; such a goods stays queued.
    auto folder = goods_files::goods_folder(folder_type, whole(row[kNavFirst]), whole(row[kNavSecond]),
                                            whole(row[kNavThird]));
    if (!folder) return {Outcome::refused, {}, folder.error()};
    auto wrote = goods_files::write_goods_file(*folder, *goods_id, record);
    if (!wrote) return {Outcome::refused, {}, wrote.error()};
    return {Outcome::written, std::move(folder.value()), {}};
}

std::string path_text(const std::filesystem::path& folder) {
    const auto u8 = std::filesystem::absolute(folder).u8string();
    return {u8.begin(), u8.end()};
}

void store_outcome(SQLiteCache& db, const DbRow& row, const GoodsOutcome& outcome) {
    if (outcome.outcome == Outcome::refused) return;
    const bool ok = outcome.outcome == Outcome::written;
    db.record_download(RecordRow{row[kRelItemId], row[kTitle], row[kPrice],
                                 ok ? DbValue{path_text(outcome.folder)} : DbValue{std::string()},
                                 std::string(ok ? "成功" : "失败"), std::string("已完成")},
                       row[kRelItemId]);
}

FetchRun::FetchRun(std::shared_ptr<SQLiteCache> db, std::vector<DbRow> rows, std::optional<std::int64_t> folder_type,
                   Callbacks callbacks)
    : db_(std::move(db)), down_result_(std::move(rows)), folder_type_(folder_type),
      callbacks_(std::move(callbacks)), processed_status_(down_result_.size(), false) {}

FetchRun::~FetchRun() {
    stop();
    join();
}

void FetchRun::start() {
    begin = 1;
    producer_thread_ = std::thread([this] { producer(); });
    consumer_thread_ = std::thread([this] { consumer(); });
}

void FetchRun::join() {
    if (producer_thread_.joinable()) producer_thread_.join();
    if (consumer_thread_.joinable()) consumer_thread_.join();
}

void FetchRun::producer() {
    for (std::size_t i = 0; i < down_result_.size() && begin == 1; ++i) {
        queue_.put(Task{down_result_[i], i});
        db_->del_down(down_result_[i][kId]);
    }
    producer_done_ = true;
    print_line("生产者结束");
}

void FetchRun::consumer() {
    // Waiting for the producer too: a row it queues just after a Stop must
    // still be handled, as its "down" row is gone.
    while (begin == 1 || !producer_done_ || !queue_.empty()) {
        auto task = queue_.get(std::chrono::seconds(1));
        if (!task) continue;
        update_existing_labels(*task);
    }
    print_line("消费者结束");
    consumer_done_ = true;
    if (callbacks_.consumer_ended) callbacks_.consumer_ended();
}

void FetchRun::update_existing_labels(const Task& task) {
    const GoodsOutcome outcome = file_goods(task.row, folder_type_);
    Handled handled{task.index, outcome.outcome, {}};
    if (outcome.outcome == Outcome::written) {
        handled.path_text = path_text(outcome.folder);
    } else {
        print_line("失败了");
        if (!outcome.error.empty()) print_line(outcome.error);
    }
    if (callbacks_.handled) callbacks_.handled(handled);
    store_outcome(*db_, task.row, outcome);
    processed_status_[task.index] = true;
    ++processed_count_;
    check_all_processed();
}

void FetchRun::check_all_processed() {
    // Each index is queued once, so the count stands for all the flags.
    if (processed_count_ < processed_status_.size()) return;
    begin = 0;
    if (callbacks_.all_processed) callbacks_.all_processed();
}

}  // namespace fetchlist

/*
 * Runs a folder's goods files through two remote calls and a local record table, reporting
 * progress only through the BatchEvents callbacks. run hands run_here to a detached worker;
 * run_here starts a pool of threads that claim file indexes from one shared atomic counter, each
 * thread reusing its own http::Session. For each file, handle_file reads and parses the text,
 * posts the record with send_api_request, looks the id up in the database and submits unrecorded
 * ids with save_reload. New ids pass through record_new, which groups database inserts. file_done
 * updates the shared BatchCounters and the failure list, and run_here reports the summary once
 * every worker is joined.
 */
#include "fileproc/batch_submit.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <set>
#include <thread>

#include "common/diagnostics.h"
#include "common/error_text.h"
#include "common/http.h"
#include "common/json_text.h"
#include "common/py_str.h"
#include "common/text_rules.h"
#include "common/workers.h"
#include "records/goods_job.h"
#include "store/service_call.h"
#include "store/settings.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {
// With a session the request goes over that session's connections; without one the stand-alone
// http::perform is used.
http::Response perform(const http::Request& request, http::Session* session) {
    return session ? session->perform(request) : http::perform(request);
}
}  // namespace

// The goods id is wrapped as a JSON string before it goes into the body. A transport failure or a
// status of 400 or more yields RequestFailed, a reply that does not parse yields NotJson, and
// otherwise kind stays Ok and the parsed reply is kept.
JobPostResult send_api_request(const Json& record, const std::string& goods_id, http::Session* session) {
    http::Request request;
    request.method = http::Method::Post;
    request.url = Settings::text("jx_store") + "api/jxJobsApi/save";
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = goods_job_body(Json(goods_id), record);
    request.connect_timeout = 15;
    request.read_timeout = 15;
    const http::Response response = perform(request, session);

    JobPostResult out;
    if (!response.ok() || response.status >= 400) {
        out.kind = JobPostResult::Kind::RequestFailed;
        out.error = transport_error_text(response);
        // Only the first 50 code points of the error are printed.
        print_line("API请求错误：文件 " + goods_id + ".txt 处理失败：" + text_rules::cut_code_points(out.error, 50));
        return out;
    }
    auto parsed = json_text::parse(response.body);
    if (!parsed) {
        out.kind = JobPostResult::Kind::NotJson;
        out.error = "参数解析平台的回复不是JSON";
        return out;
    }
    print_line("API响应（ID:" + goods_id + "）: " + py_str(*parsed));
    out.reply = std::move(*parsed);
    return out;
}

ServerResult save_reload(const std::string& goods_id, http::Session* session) {
    http::Request request = service_request(http::Method::Post, "api/user/uploadSaveNoScore", true);
    request.form = http::Fields{{"rel_item_id", goods_id}};
    // Caps the connect timeout at 30 seconds without raising a shorter one: a default of 60
    // becomes 30, while 10 stays 10.
    request.connect_timeout = std::min(request.connect_timeout, 30.0);
    request.read_timeout = 30;
    const http::Response response = perform(request, session);

    std::string error;
    if (!response.ok() || response.status >= 400) error = transport_error_text(response);
    std::optional<Json> parsed;
    // The body is parsed only after the transport succeeded, so `error` holds either the transport
    // text or the parse text, never both.
    if (error.empty()) {
        parsed = json_text::parse(response.body);
        if (!parsed) error = "回复不是JSON";
    }
    if (!error.empty()) {
        const std::string printed = "ID提交失败：" + error;
        print_line(printed);
        // The full error is printed, but the returned local failure carries only the first 50 code
        // points of the printed line.
        return local_failure(text_rules::cut_code_points(printed, 50));
    }
    print_line("提交响应（ID:" + goods_id + "）: " + py_str(*parsed));
    return *parsed;
}

std::string stamped_status(const std::string& message) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    // Each platform's reentrant variant fills `local` rather than a shared static struct.
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "[%02d:%02d:%02d] ", local.tm_hour, local.tm_min, local.tm_sec);
    return stamp + message;
}

std::string batch_final_text(const BatchSummary& s) {
    return "处理完成！\n文件总计: " + std::to_string(s.total) + " 个\n提交成功: " + std::to_string(s.counts.success) +
           " 个 | 提交失败: " + std::to_string(s.counts.fail) + " 个";
}

// Lists at most kBatchListedFailures names: with 25 failures the header says 25, 20 names follow,
// and a last line marks the rest.
std::string batch_box_text(const BatchSummary& s) {
    std::string text = batch_final_text(s);
    if (s.failed_files.empty()) return text;
    text += "\n\n失败的文件（共 " + std::to_string(s.failed_files.size()) + " 个）：";
    const std::size_t shown = std::min(s.failed_files.size(), kBatchListedFailures);
    for (std::size_t i = 0; i < shown; ++i) text += "\n" + s.failed_files[i];
    if (shown < s.failed_files.size()) text += "\n……";
    return text;
}

// A null `counters` gets a private BatchCounters, so counts() and file_done never dereference
// null.
BatchRun::BatchRun(std::vector<fs::path> files, BatchTexts texts, BatchEvents events, fs::path db_file,
                   std::shared_ptr<BatchCounters> counters)
    : files_(std::move(files)),
      texts_(std::move(texts)),
      events_(std::move(events)),
      db_(std::move(db_file)),
      counters_(counters ? std::move(counters) : std::make_shared<BatchCounters>()) {}

// Both callbacks capture shared_from_this, so the BatchRun must already be owned by a shared_ptr
// and stays alive until either callback has finished. The error path reports a summary with no
// failed_files.
void BatchRun::run() {
    workers::start_detached([self = shared_from_this()] { self->run_here(); },
                            [self = shared_from_this()](const std::string& error) {
                                // A run that fails on its way still ends, with what it counted.
                                self->status("批量处理出错: " + error);
                                BatchSummary summary;
                                summary.total = self->total_files();
                                summary.counts = self->counts();
                                if (self->events_.finished) self->events_.finished(summary);
                            });
}

void BatchRun::run_here() {
    std::atomic<std::size_t> next{0};
    // The pool never exceeds the file count: 3 files give 3 threads, and zero files give no
    // threads and an immediate summary.
    const auto pool_size = std::min<std::size_t>(kBatchMaxWorkers, files_.size());
    std::vector<std::thread> pool;
    pool.reserve(pool_size);
    for (std::size_t w = 0; w < pool_size; ++w)
        pool.emplace_back([this, &next] {
            http::Session session;
            // next++ hands each index to exactly one worker; a worker stops once its claimed index
            // is past the end.
            for (std::size_t i = next++; i < files_.size(); i = next++) process_single_file(files_[i], &session);
        });
    for (auto& t : pool) t.join();

    BatchSummary summary;
    summary.total = total_files();
    summary.counts = counts();
    {
        // failed_files_ is filled in completion order; the set only filters, and walking files_
        // restores the batch order.
        std::lock_guard guard(failed_mutex_);
        // In the order of the batch, not the order the workers finished in.
        const std::set<std::string> failed(failed_files_.begin(), failed_files_.end());
        for (const auto& f : files_)
            if (const std::string name = batch_path_text(f.filename()); failed.count(name) != 0) summary.failed_files.push_back(name);
    }
    if (events_.finished) events_.finished(summary);
}

BatchCounts BatchRun::counts() const {
    std::lock_guard guard(counters_->lock);
    return counters_->read_locked();
}

void BatchRun::status(const std::string& message) const {
    if (events_.status) events_.status(message);
}

// An exception from handle_file leaves the outcome at Failure, so the file is still counted. A
// Recording outcome defers counting to record_new, and both Success and Recording return true.
bool BatchRun::process_single_file(const fs::path& file, http::Session* session) {
    const std::string name = batch_path_text(file.filename());
    Outcome outcome = Outcome::Failure;
    try {
        outcome = handle_file(file, name, session);
    } catch (const std::exception& e) {
        status("处理文件失败 - " + name + ": " + e.what());
    }
    // A goods being recorded is counted once its row is written.
    if (outcome != Outcome::Recording) file_done(name, outcome == Outcome::Success);
    return outcome != Outcome::Failure;
}

// The record is posted before the id is checked or looked up, so a file whose stem is not a
// number, or whose id is already recorded, is still posted first.
BatchRun::Outcome BatchRun::handle_file(const fs::path& file, const std::string& name, http::Session* session) {
    const std::string id = batch_path_text(file.stem());
    auto fail = [&](const std::string& error) {
        status("处理文件失败 - " + name + ": " + error);
        return Outcome::Failure;
    };
    auto json_fail = [&](const std::string& error) {
        status("解析JSON失败 - " + name + ": " + error);
        return Outcome::Failure;
    };

    auto text = read_single_txt(file, texts_);
    if (!text) return fail(text.error());
    auto parsed = json_text::parse(*text);
    if (!parsed) return json_fail("文件内容不是有效的JSON");
    // A non-empty array contributes only its first element; an object, or an empty array, is
    // posted as it stands.
    const Json record = parsed->is_array() && !parsed->empty() ? (*parsed)[0] : *parsed;

    const JobPostResult posted = send_api_request(record, id, session);
    if (posted.kind == JobPostResult::Kind::NotJson) return json_fail(posted.error);
    if (posted.kind == JobPostResult::Kind::RequestFailed)
        return fail("API请求错误：" + text_rules::cut_code_points(posted.error, 50));

    status("校验ID是否存在: " + id + "（文件：" + name + "）");
    const auto goods_id = text_rules::parse_whole(id);
    if (!goods_id) return fail("文件名不是有效的商品ID: " + id);
    // A failed read must not pass for "not yet recorded".
    auto found = db_.search_record({*goods_id});
    if (!found) return fail("查询数据库失败: " + found.error());
    if (!found->empty()) {
        status("ID已存在，跳过提交: " + id + "（文件：" + name + "）");
        return Outcome::Success;
    }

    status("提交ID: " + id + "（文件：" + name + "）");
    const ServerResult reply = save_reload(id, session);
    // The failure text is the reply's "message" member, else the whole reply as text.
    if (!is_success(reply)) return fail("ID提交失败：" + member_or<std::string>(reply, "message", py_str(reply)));
    record_new({*goods_id, id, name});
    return Outcome::Recording;
}

// Whichever worker finds writing_ false becomes the writer and drains the queue; any others only
// append and return, and the writer counts their files. For example, while A inserts its own row,
// B and C append theirs, and A's next pass writes both in a single insert.
void BatchRun::record_new(NewRecord goods) {
    std::unique_lock guard(write_mutex_);
    to_write_.push_back(std::move(goods));
    if (writing_) return;   // the worker writing now takes it along
    writing_ = true;
    while (!to_write_.empty()) {
        std::vector<NewRecord> group;
        group.swap(to_write_);
        // The lock is released during the insert so other workers can append; the loop checks
        // again after relocking.
        guard.unlock();
        // One row template is reused, and only rel_item_id changes per goods.
        RecordRow row{std::int64_t{0}, std::string(), std::int64_t{0}, std::string(), std::string("成功"),
                      std::string("已完成")};
        std::vector<RecordRow> rows;
        rows.reserve(group.size());
        for (const NewRecord& g : group) {
            row.rel_item_id = g.goods_id;
            rows.push_back(row);
        }
        // A single insert covers the whole group, so if it fails every file in the group is
        // counted as failed.
        const bool written = db_.insert_record(rows);
        for (const NewRecord& g : group) {
            status(written ? "ID提交成功: " + g.id + "（文件：" + g.name + "）"
                           : "处理文件失败 - " + g.name + ": 写入数据库失败");
            file_done(g.name, written);
        }
        guard.lock();
    }
    writing_ = false;
}

void BatchRun::file_done(const std::string& name, bool ok) {
    if (!ok) {
        // The name goes into the failure list before the count rises, under its own mutex.
        std::lock_guard guard(failed_mutex_);
        failed_files_.push_back(name);
    }
    BatchCounters& c = *counters_;
    std::lock_guard guard(c.lock);
    ++c.processed_count;
    ++(ok ? c.save_success_count : c.save_fail_count);
    // The stats callback runs while the counters' lock is held, so reports leave in counting order
    // and a reset that takes the same lock cannot fall between a change and its report.
    if (events_.stats) events_.stats(c.read_locked());
}

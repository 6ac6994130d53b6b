/*
 * Builds an export from a folder of goods files: each file is read as UTF-8 JSON, cleaned, turned
 * into a workbook row, and gets a pretty-printed copy staged for the copy folder. process_thread
 * drives it. FileReaders reads files ahead on several threads and returns results in file order.
 * Results gather in groups of kCopyGroup, whose staged copies are placed in order before their
 * rows are numbered and written to the workbook. Progress messages, each failure and one closing
 * message go into a ProgressQueue, which a consumer drains with take_all. Folder listing, category
 * loading and the default output folder are provided alongside.
 */
#include "fileproc/export_batch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <iterator>
#include <optional>
#include <system_error>
#include <thread>

#include "common/atomic_file.h"
#include "common/charsets.h"
#include "common/diagnostics.h"
#include "common/file_bytes.h"
#include "common/error_text.h"
#include "common/paths.h"
#include "common/text_rules.h"
#include "fileproc/export_xlsx.h"
#include "platform/program_folder.h"
#include "records/goods_files.h"
#include "records/goods_record.h"
#include "records/record_cleaning.h"
#include "records/record_text.h"

namespace fs = std::filesystem;
using export_workbook::Row;

namespace export_batch {

namespace {

// Reads the goods files on a few threads, each taking the next file as soon
// as it is done with one (no thread waits for a slow neighbour), and hands
// the outcomes over in file order. A staged copy holds a file handle until
// it is placed, so the threads keep at most kAhead files beyond the oldest
// one not yet taken.
class FileReaders {
public:
    // A reader may start file i only while i < taken_ + kAhead; after take(9) sets taken_ to 10,
    // any index below 10 + kAhead may be read.
    static constexpr std::size_t kAhead = 2 * kCopyGroup;

    FileReaders(const std::vector<fs::path>& files, const Context& context)
        : files_(files), context_(context), done_(files.size()) {
        // hardware_concurrency may report 0, so the clamp keeps at least one thread and at most
        // eight, and there are never more threads than files.
        const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
        for (std::size_t t = 0; t < std::min(threads, files.size()); ++t) threads_.emplace_back([this] { work(); });
    }
    ~FileReaders() {
        // Pushing next_ to the end stops further claims. closing_ is set under mu_ before the
        // notify, so a reader waiting for room cannot miss it. A reader that is mid-read finishes
        // and stores its outcome before it exits.
        next_ = files_.size();
        {
            std::lock_guard lock(mu_);
            closing_ = true;
        }
        room_.notify_all();
        for (auto& t : threads_) t.join();
    }
    FileReaders(const FileReaders&) = delete;
    FileReaders& operator=(const FileReaders&) = delete;

    // The outcome of file i, once it is there; files are taken in order.
    Result<ReadGoods> take(std::size_t i) {
        // Blocks until file i is read, then moves the outcome out and empties the slot. Each index
        // must be taken once and in order, because taken_ moves the window and an emptied slot
        // never fills again.
        std::unique_lock lock(mu_);
        ready_.wait(lock, [&] { return done_[i].has_value(); });
        Result<ReadGoods> out = std::move(*done_[i]);
        done_[i].reset();
        taken_ = i + 1;
        lock.unlock();
        // Wakes readers waiting for room, since the window has just moved.
        room_.notify_all();
        return out;
    }

private:
    // fetch_add gives each file to one thread. An exception while reading becomes a failed result,
    // so a throwing file neither ends the thread nor leaves take waiting on an empty slot.
    void work() {
        for (std::size_t i; (i = next_.fetch_add(1)) < files_.size();) {
            {
                std::unique_lock lock(mu_);
                room_.wait(lock, [&] { return closing_ || i < taken_ + kAhead; });
                if (closing_) return;
            }
            std::optional<Result<ReadGoods>> outcome;
            try {
                outcome = read_single_txt(files_[i], context_);
            } catch (const std::exception& e) {
                outcome = Result<ReadGoods>::fail(e.what());
            }
            {
                std::lock_guard lock(mu_);
                done_[i] = std::move(outcome);
            }
            // notify_all because takers wait for one particular index, not for any result.
            ready_.notify_all();
        }
    }

    const std::vector<fs::path>& files_;
    const Context& context_;
    std::atomic<std::size_t> next_{0};
    std::mutex mu_;
    std::condition_variable ready_, room_;
    std::vector<std::optional<Result<ReadGoods>>> done_;
    std::size_t taken_ = 0;   // under mu_
    bool closing_ = false;    // under mu_
    std::vector<std::thread> threads_;
};

Result<std::string> read_whole(const fs::path& file) {
    auto read = file_bytes::read_regular(file);
    // at_open picks the message: the file could not be opened, or it opened and then could not be
    // read.
    if (!read.bytes) return Result<std::string>::fail((read.at_open ? "无法打开文件：" : "读取文件失败：") + read.error);
    return std::move(*read.bytes);
}

Result<std::string> read_utf8(const fs::path& file) {
    auto bytes = read_whole(file);
    // A failed read passes through unchanged; only bytes that were read but are not valid UTF-8
    // are rejected.
    if (bytes && !charsets::is_valid_utf8(*bytes)) return Result<std::string>::fail("文件不是UTF-8编码");
    return bytes;
}

// The reader's "parse error at line 1, column 3: syntax error ..." told in
// Chinese: where the text stops being JSON, and whether it was cut short.
std::string parse_error_words(const std::string& what) {
    const auto number_after = [&](std::string_view key) -> std::string {
        const auto at = what.find(key);
        if (at == std::string::npos) return {};
        std::size_t end = at + key.size();
        while (end < what.size() && what[end] >= '0' && what[end] <= '9') ++end;
        return what.substr(at + key.size(), end - at - key.size());
    };
    const std::string line = number_after("at line "), column = number_after(", column ");
    // Without both numbers the message says only that the text is not valid JSON.
    if (line.empty() || column.empty()) return "不是有效的JSON";
    const std::string where = "第" + line + "行第" + column + "列";
    if (what.find("unexpected end of input") != std::string::npos) return "内容在" + where + "提前结束";
    return where + "不是有效的JSON";
}

// Only finds where a text stops being JSON, for the message: builds no
// value, so a wide object costs no more than reading it.
struct ErrorFinder : nlohmann::json_sax<ordered_json> {
    // Every value callback returns true so that reading goes on; parse_error keeps the message and
    // returns false to stop at the first error.
    std::string what;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        what = e.what();
        return false;
    }
};

Result<ordered_json> parse_record(const std::string& text) {
    if (auto record = record_text::parse(text)) return std::move(*record);
    ErrorFinder finder;
    // When the SAX pass accepts the text, or records no error, the text failed record_text::parse
    // for another reason, and the message reports too deep nesting.
    if (ordered_json::sax_parse(text, &finder) || finder.what.empty())
        return Result<ordered_json>::fail("JSON解析失败：嵌套层数过多");
    return Result<ordered_json>::fail("JSON解析失败：" + parse_error_words(finder.what));
}

std::string first_50(const std::string& text) {
    // Appends "..." even to a text shorter than 50 code points.
    return text_rules::cut_code_points(text, 50) + "...";
}

bool all_digits(const std::string& text) {
    // Only ASCII digits count, and an empty text is false.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void ProgressQueue::push(Message message) {
    // push and take_all share one mutex.
    std::lock_guard lock(mu_);
    messages_.push_back(std::move(message));
}

std::vector<Message> ProgressQueue::take_all() {
    std::lock_guard lock(mu_);
    // Moves out every message in push order and empties the queue; an empty queue gives an empty
    // vector.
    std::vector<Message> out(std::make_move_iterator(messages_.begin()), std::make_move_iterator(messages_.end()));
    messages_.clear();
    return out;
}

Result<std::vector<fs::path>> list_goods_files(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    // Any iteration error ends the loop and fails the whole listing, with no partial list.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = path_text(it->path().filename());
        if (name.size() < 4) continue;
        std::string ext = name.substr(name.size() - 4);
        // Only the last four bytes are lowered, and only ASCII letters: "A.TXT" is kept, and a
        // name shorter than four bytes is skipped.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
        if (ext == ".txt") files.push_back(it->path());
    }
    if (ec) return Result<std::vector<fs::path>>::fail(path_text(folder) + ": " + file_error_text(ec));
    std::sort(files.begin(), files.end());
    return files;
}

Result<ordered_json> load_category_data(const fs::path& file) {
    auto text = read_utf8(file);
    // Both failures name the file they came from.
    if (!text) return Result<ordered_json>::fail(path_text(file) + ": " + text.error());
    auto tree = json_text::parse(*text);
    if (!tree) return Result<ordered_json>::fail(path_text(file) + ": 不是有效的JSON");
    return std::move(*tree);
}

Result<fs::path> default_path() {
    const fs::path folder = platform::program_folder() / "download" / "txt";
    // The folder is created when missing, and failing to create it fails the call.
    if (!make_folders(folder)) return Result<fs::path>::fail(path_text(folder) + ": 无法创建文件夹");
    return folder;
}

std::string copy_file_name(const std::string& goods_id, const fs::path& source) {
    // An id of all digits names the copy: id "123" read from "a.txt" gives "123.txt", while an
    // empty id keeps "a.txt".
    if (all_digits(goods_id)) return goods_id + ".txt";
    return path_text(source.filename());
}

std::string failure_line(const std::string& name, const std::string& error) {
    return name + "：" + first_50(error);
}

Result<ReadGoods> read_single_txt(const fs::path& file, const Context& context) {
    // Steps in order: read as UTF-8, strip both ends, reject empty text, parse, repair escapes
    // only when the title is an escape text, replace presale values, build the row, then stage the
    // copy of the cleaned record.
    auto read = read_utf8(file);
    if (!read) return Result<ReadGoods>::fail(read.error());
    const std::string text = text_rules::strip_owned(std::move(read.value()));
    if (text.empty()) return Result<ReadGoods>::fail("TXT文件为空");
    auto parsed = parse_record(text);
    if (!parsed) return Result<ReadGoods>::fail(parsed.error());
    ordered_json record = std::move(*parsed);

    const auto lookup = goods_record::title_lookup_workbook(record);
    if (lookup.title.is_string() && record_cleaning::is_unicode_escape(lookup.title.get_ref<const std::string&>()))
        record_cleaning::repair_escapes(record);
    if (auto st = record_cleaning::replace_presale_deep(record); !st) return Result<ReadGoods>::fail(st.error());

    auto row = export_workbook::build_row(record, context.tree, context.link_prefix);
    if (!row) return Result<ReadGoods>::fail(row.error());

    ReadGoods goods;
    // The name is taken from the row before the next line moves the row out.
    const std::string name = copy_file_name(export_workbook::goods_id_text(*row), file);
    goods.row = std::move(row.value());
    // The copy holds the cleaned record as a one-element array.
    ordered_json copy = ordered_json::array({std::move(record)});
    std::string copy_text = json_text::pretty(copy);
    json_text::release(copy);
    auto staged = goods_files::stage_goods_file(context.copy_folder / utf8_path(name), std::move(copy_text),
                                                Durability::remade_when_torn);
    if (!staged) return Result<ReadGoods>::fail(staged.error());
    // When staging reports the whole file already there, no copy is kept and nothing is placed
    // later.
    if (!staged->whole_file_there) goods.copy = std::move(staged.value());
    return goods;
}

Result<Row> process_single_txt(const fs::path& file, const Context& context) {
    auto goods = read_single_txt(file, context);
    if (!goods) return Result<Row>::fail(goods.error());
    // Places the copy at once; a failed placement fails the file even though its row was built.
    if (goods->copy) {
        auto placed = goods_files::place_goods(*goods->copy);
        if (!placed) return Result<Row>::fail(placed.error());
    }
    return std::move(goods->row);
}

namespace {

// Places the group's copies in file order; a goods file whose copy could not
// be made fails.
void place_copies(std::vector<Result<ReadGoods>>& group) {
    for (auto& g : group) {
        // Failed results and results without a copy are skipped. A failed placement turns the
        // result into a failure, so its row is not written.
        if (!g || !g->copy) continue;
        if (auto placed = goods_files::place_goods(*g->copy); !placed) g = Result<ReadGoods>::fail(placed.error());
    }
}

}  // namespace

void process_thread(const std::vector<fs::path>& files, const fs::path& folder, const Context& context,
                    ProgressQueue& queue, std::vector<Row>& rows) {
    std::vector<std::string> fail_lines;
    std::size_t failed = 0;
    const std::size_t total = files.size();
    // Serials go only to rows that are written, in file order: if files 1 and 3 succeed and file 2
    // fails, the rows get serials 1 and 2.
    std::int64_t serial = 1;
    // The rows go into the workbook as they come, while the next files are read.
    const fs::path workbook = folder / utf8_path(kWorkbookName);
    export_xlsx::WorkbookWriter writer(workbook, kSheetName);
    remove_own_temporaries_once(context.copy_folder);
    {
        // Scoped so that every reader thread is joined before the workbook is closed.
        FileReaders readers(files, context);
        std::vector<Result<ReadGoods>> group;
        std::size_t group_start = 0;
        // A group's rows count once its copies are on the disk.
        const auto finish_group = [&] {
            place_copies(group);
            for (std::size_t k = 0; k < group.size(); ++k) {
                Result<ReadGoods>& result = group[k];
                if (result) {
                    Row row = std::move(result->row);
                    // The first cell of each row is overwritten with its serial.
                    row.front() = serial++;
                    writer.add_row(row);
                    rows.push_back(std::move(row));
                    continue;
                }
                ++failed;
                // group_start + k maps a group position back to its file, so each failure line
                // names the right file.
                fail_lines.push_back(failure_line(path_text(files[group_start + k].filename()), result.error()));
                Message fail;
                fail.type = Message::Type::fail;
                fail.msg = fail_lines.back();
                queue.push(std::move(fail));
            }
            group.clear();
        };
        for (std::size_t i = 0; i < total; ++i) {
            Message progress;
            progress.current = i + 1;
            progress.total = total;
            progress.filename = path_text(files[i].filename());
            // The progress message goes out before take, so it names the file about to be waited
            // for.
            queue.push(std::move(progress));
            if (group.empty()) group_start = i;
            group.push_back(readers.take(i));
            if (group.size() >= kCopyGroup) finish_group();
        }
        // Flushes the last group, which may be shorter than kCopyGroup.
        finish_group();
    }

    std::string excel_path;
    // The workbook is closed only when a row was written; otherwise excel_path stays empty.
    if (!rows.empty()) {
        if (auto st = writer.close(); st) {
            excel_path = path_text(workbook);
        } else {
            // A close failure adds a line to the failure list but not to the failed count; the
            // full error is printed, the list shows the first 50 code points.
            fail_lines.push_back("生成汇总Excel失败：" + first_50(st.error()));
            print_line("生成汇总Excel失败：" + st.error());
        }
    }
    Message complete;
    complete.type = Message::Type::complete;
    complete.total = total;
    complete.fail_files = std::move(fail_lines);
    complete.failed = failed;
    complete.excel_path = excel_path;
    // The complete message is the last thing pushed, after every progress and fail message.
    queue.push(std::move(complete));
}

}  // namespace export_batch

#pragma once
// One batch of the summary workbook: the goods files of a folder read and
// cleaned, one row each, a copy of each record in "download"/"txt", and at
// the end the workbook "所有商品数据汇总.xlsx" in the folder. The batch runs
// on a worker and tells the page how far it is through a queue.
#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/atomic_file.h"
#include "common/json_text.h"
#include "common/result.h"
#include "fileproc/export_workbook.h"
#include "records/goods_files.h"

namespace export_batch {

inline constexpr const char* kWorkbookName = "所有商品数据汇总.xlsx";
inline constexpr const char* kSheetName = "商品数据汇总";

// A progress message from the worker to the page.
struct Message {
    enum class Type { processing, fail, complete };
    Type type = Type::processing;
    std::size_t current = 0;   // processing: the file's position, from 1
    std::size_t total = 0;     // processing, complete: the number of files
    std::string filename;      // processing
    std::string msg;           // fail: the failure line
    std::vector<std::string> fail_files;   // complete: every failure line
    std::size_t failed = 0;                // complete: goods files that failed
    std::string excel_path;                // complete: "" unless saved
};

class ProgressQueue {
public:
    void push(Message message);
    std::vector<Message> take_all();

private:
    std::mutex mu_;
    std::deque<Message> messages_;
};

// The goods files of a folder: entries directly in it whose names end in
// ".txt" in any case, sorted by name. Fails when the folder cannot be listed.
Result<std::vector<std::filesystem::path>> list_goods_files(const std::filesystem::path& folder);

// The category tree file, read as UTF-8 JSON.
Result<ordered_json> load_category_data(const std::filesystem::path& file = "pdd_category.json");

// "download"/"txt" in the program folder, created when missing.
Result<std::filesystem::path> default_path();

// The name of a record's copy: "<goods id>.txt" when the goods id is all
// digits, else the goods file's own name (a name from the folder listing, so
// it never leads out of the copy folder).
std::string copy_file_name(const std::string& goods_id, const std::filesystem::path& source);

// What a batch works with besides its files.
struct Context {
    ordered_json tree;                  // the category tree
    std::string link_prefix;            // export_workbook::link_prefix of the host setting
    std::filesystem::path copy_folder;  // default_path()
};

// A goods file read and cleaned, its row built (column 1 left for the
// caller) and its copy staged: written beside its name, not yet placed
// (what a power cut leaves of the copies: records/goods_files.h).
struct ReadGoods {
    export_workbook::Row row;
    std::optional<goods_files::StagedGoods> copy;   // nullopt: a whole copy of that name was there
};
Result<ReadGoods> read_single_txt(const std::filesystem::path& file, const Context& context);

// read_single_txt with the copy placed (when absent or torn).
Result<export_workbook::Row> process_single_txt(const std::filesystem::path& file, const Context& context);

// A batch places its copies in groups of this many, in file order (a copy
// that several goods files share holds the first of them).
inline constexpr std::size_t kCopyGroup = 64;

// The failure line of a file: its name, "：", the first 50 characters of the
// error and "...".
std::string failure_line(const std::string& name, const std::string& error);

// The worker's body: every file in order (several at a time on the cores,
// the rows, messages and workbook rows still in file order), the workbook
// saved when there are rows, then the complete message. rows receives the rows numbered from 1.
void process_thread(const std::vector<std::filesystem::path>& files, const std::filesystem::path& folder,
                    const Context& context, ProgressQueue& queue, std::vector<export_workbook::Row>& rows);

// The text of the result box. It names at most kListedFailures failed files,
// then "……" and their count, so the box fits on the screen; a workbook that
// could not be saved is always named.
inline constexpr std::size_t kListedFailures = 20;
std::string result_text(const Message& complete, std::size_t rows);

}  // namespace export_batch

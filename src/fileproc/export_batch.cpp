#include "fileproc/export_batch.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include <unicode/utf8.h>

#include "common/atomic_file.h"
#include "common/diagnostics.h"
#include "common/paths.h"
#include "common/text_rules.h"
#include "common/workers.h"
#include "fileproc/export_xlsx.h"
#include "platform/program_folder.h"
#include "records/goods_record.h"
#include "records/record_cleaning.h"
#include "records/record_text.h"

namespace fs = std::filesystem;
using export_workbook::Row;

namespace export_batch {

namespace {

// Files handed to the cores at a time; the rows and messages of a group go
// out in file order once the whole group is done.
constexpr std::size_t kGroupSize = 128;

bool valid_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto n = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < n;) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c < 0) return false;
    }
    return true;
}

Result<std::string> read_utf8(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return Result<std::string>::fail("无法打开文件");
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return Result<std::string>::fail("读取文件失败");
    if (!valid_utf8(bytes)) return Result<std::string>::fail("文件不是UTF-8编码");
    return bytes;
}

Result<ordered_json> parse_record(const std::string& text) {
    if (auto record = record_text::parse(text)) return std::move(*record);
    try {
        const auto checked = ordered_json::parse(text);
        (void)checked;
        return Result<ordered_json>::fail("JSON解析失败：嵌套层数过多");
    } catch (const std::exception& e) {
        return Result<ordered_json>::fail(std::string("JSON解析失败：") + e.what());
    }
}

std::string first_50(const std::string& text) {
    return text_rules::cut_code_points(text, 50) + "...";
}

bool all_digits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void ProgressQueue::push(Message message) {
    std::lock_guard lock(mu_);
    messages_.push_back(std::move(message));
}

std::vector<Message> ProgressQueue::take_all() {
    std::lock_guard lock(mu_);
    std::vector<Message> out(std::make_move_iterator(messages_.begin()), std::make_move_iterator(messages_.end()));
    messages_.clear();
    return out;
}

Result<std::vector<fs::path>> list_goods_files(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = path_text(it->path().filename());
        if (name.size() < 4) continue;
        std::string ext = name.substr(name.size() - 4);
        std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
        if (ext == ".txt") files.push_back(it->path());
    }
    if (ec) return Result<std::vector<fs::path>>::fail(path_text(folder) + ": " + ec.message());
    std::sort(files.begin(), files.end());
    return files;
}

Result<ordered_json> load_category_data(const fs::path& file) {
    auto text = read_utf8(file);
    if (!text) return Result<ordered_json>::fail(path_text(file) + ": " + text.error());
    auto tree = json_text::parse(*text);
    if (!tree) return Result<ordered_json>::fail(path_text(file) + ": 不是有效的JSON");
    return std::move(*tree);
}

Result<fs::path> default_path() {
    const fs::path folder = platform::program_folder() / "download" / "txt";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) return Result<fs::path>::fail(path_text(folder) + ": 无法创建文件夹");
    return folder;
}

std::string copy_file_name(const std::string& goods_id, const fs::path& source) {
    if (all_digits(goods_id)) return goods_id + ".txt";
    return path_text(source.filename());
}

std::string failure_line(const std::string& name, const std::string& error) {
    return name + "：" + first_50(error);
}

Result<Row> process_single_txt(const fs::path& file, const Context& context) {
    auto read = read_utf8(file);
    if (!read) return Result<Row>::fail(read.error());
    const std::string text = text_rules::strip(*read);
    if (text.empty()) return Result<Row>::fail("TXT文件为空");
    auto parsed = parse_record(text);
    if (!parsed) return Result<Row>::fail(parsed.error());
    ordered_json record = std::move(*parsed);

    const auto lookup = goods_record::title_lookup_workbook(record);
    if (lookup.title.is_string() && record_cleaning::is_unicode_escape(lookup.title.get_ref<const std::string&>()))
        record = record_cleaning::process_escape_sequences(record);
    if (auto st = record_cleaning::replace_presale_deep(record); !st) return Result<Row>::fail(st.error());

    auto row = export_workbook::build_row(record, context.tree, context.link_prefix);
    if (!row) return row;

    const std::string name = copy_file_name(export_workbook::goods_id_text(*row), file);
    const auto copied = create_file_exclusively(context.copy_folder / utf8_path(name),
                                                json_text::pretty(ordered_json::array({std::move(record)})));
    if (!copied) return Result<Row>::fail(copied.error());
    return row;
}

void process_thread(const std::vector<fs::path>& files, const fs::path& folder, const Context& context,
                    ProgressQueue& queue, std::vector<Row>& rows) {
    std::vector<std::string> fail_lines;
    std::size_t failed = 0;
    const std::size_t total = files.size();
    std::int64_t serial = 1;
    for (std::size_t start = 0; start < total; start += kGroupSize) {
        const std::size_t n = std::min(kGroupSize, total - start);
        std::vector<std::optional<Result<Row>>> group(n);
        workers::parallel_for(n, [&](std::size_t i) {
            try {
                group[i] = process_single_txt(files[start + i], context);
            } catch (const std::exception& e) {
                group[i] = Result<Row>::fail(e.what());
            }
        });
        for (std::size_t i = 0; i < n; ++i) {
            const std::string name = path_text(files[start + i].filename());
            Message progress;
            progress.current = start + i + 1;
            progress.total = total;
            progress.filename = name;
            queue.push(std::move(progress));
            Result<Row>& result = *group[i];
            if (result) {
                result->front() = serial++;
                rows.push_back(std::move(result.value()));
            } else {
                ++failed;
                fail_lines.push_back(failure_line(name, result.error()));
                Message fail;
                fail.type = Message::Type::fail;
                fail.msg = fail_lines.back();
                queue.push(std::move(fail));
            }
        }
    }

    std::string excel_path;
    if (!rows.empty()) {
        const fs::path workbook = folder / utf8_path(kWorkbookName);
        if (auto st = export_xlsx::write_workbook(workbook, kSheetName, rows); st) {
            excel_path = path_text(workbook);
        } else {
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
    queue.push(std::move(complete));
}

std::string result_text(const Message& complete, std::size_t rows) {
    const std::size_t failed = complete.failed;
    std::string text = "📋 批量处理结果\n✅ 成功处理TXT文件：" + std::to_string(complete.total - failed) +
                       "个\n❌ 失败TXT文件：" + std::to_string(failed) + "个\n";
    if (!complete.excel_path.empty())
        text += "📊 汇总Excel保存路径：\n" + complete.excel_path + "\n📦 提取商品总数：" + std::to_string(rows) + "条\n";
    else if (rows > 0)
        text += "⚠️  提取到商品数据，但生成Excel失败\n";
    else
        text += "⚠️  未提取到任何商品数据\n";
    if (!complete.fail_files.empty()) {
        text += "\n❌ 失败详情：\n";
        for (std::size_t i = 0; i < complete.fail_files.size(); ++i)
            text += (i ? "\n" : "") + complete.fail_files[i];
    }
    return text;
}

}  // namespace export_batch

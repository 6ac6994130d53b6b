// The result box of a workbook batch.
#include <algorithm>
#include <string>

#include "fileproc/export_batch.h"

namespace export_batch {

// Successes are counted as total minus failed. After the counts comes the saved path with the row
// count; if there is no path, a warning says either that rows were found but the workbook failed,
// or that no rows were found.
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
    if (complete.fail_files.empty()) return text;

    // The files' lines come first; a line after them is the workbook's own.
    const auto& lines = complete.fail_files;
    const std::size_t file_lines = std::min(failed, lines.size());
    const std::size_t shown = std::min(file_lines, kListedFailures);
    std::vector<std::string> listed(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(shown));
    if (shown < file_lines) listed.push_back("……共 " + std::to_string(file_lines) + " 个失败文件，仅列出前 " +
                                             std::to_string(shown) + " 个");
    listed.insert(listed.end(), lines.begin() + static_cast<std::ptrdiff_t>(file_lines), lines.end());
    text += "\n❌ 失败详情：\n";
    for (std::size_t i = 0; i < listed.size(); ++i) text += (i ? "\n" : "") + listed[i];
    return text;
}

}  // namespace export_batch

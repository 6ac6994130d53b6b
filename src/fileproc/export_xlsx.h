#pragma once
// Writing the summary workbook: one sheet, a row of column names, then the
// rows, streamed (constant memory) so that 10,000 goods need no more memory
// than one row.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "fileproc/export_workbook.h"

struct lxw_workbook;
struct lxw_worksheet;

namespace export_xlsx {

// Excel holds at most this many UTF-16 units in one cell.
inline constexpr std::size_t kMaxCellUnits = 32767;

// The text as it fits one cell: cut after kMaxCellUnits UTF-16 units,
// never inside a character.
std::string cut_to_cell(std::string_view utf8);

// The text to hand the writer for a cell: what is not UTF-8 (a lone
// surrogate) and each character XML 1.0 excludes (NUL and the other C0
// controls but tab, line feed and carriage return; U+FFFE, U+FFFF) replaced
// by U+FFFD, so the sheet stays well-formed and nothing after a NUL is lost;
// a literal "_xHHHH_" escaped so that it reads back as written; then cut to
// fit.
std::string cell_text(std::string_view utf8);

// The workbook written row by row while the rows come in. Nothing is made
// until the first row; close() finishes the workbook beside the file, and
// replace_with_written flushes it, renames it over the file and flushes the
// folder, so a failure leaves the old file as it was and a close() that
// succeeded has put the new one on the disk. A writer dropped without
// close() leaves nothing behind.
class WorkbookWriter {
public:
    WorkbookWriter(std::filesystem::path file, std::string sheet_name);
    ~WorkbookWriter();
    WorkbookWriter(const WorkbookWriter&) = delete;
    WorkbookWriter& operator=(const WorkbookWriter&) = delete;

    // After a failure the rest is not written; close() reports the failure.
    void add_row(const export_workbook::Row& row);
    Status close();

private:
    std::filesystem::path file_, temp_;
    std::string sheet_name_;
    lxw_workbook* book_ = nullptr;
    lxw_worksheet* sheet_ = nullptr;
    int error_ = 0;   // the writer's first error code
    std::size_t rows_ = 0;
};

// Writes the workbook as file, replacing it. Each cell is written as what it
// is: numbers as numbers (whole numbers beyond 2^53 as their digits, which a
// number cell would round; a number beyond the double range as its text), texts as texts (never formulas), true/false as
// booleans, null as a blank cell, objects and lists as their JSON text.
Status write_workbook(const std::filesystem::path& file, const std::string& sheet_name,
                      const std::vector<export_workbook::Row>& rows);

}  // namespace export_xlsx

#include "fileproc/export_xlsx.h"

#include <xlsxwriter.h>

#include <atomic>
#include <cmath>
#include <system_error>

#include "common/paths.h"

namespace fs = std::filesystem;

namespace export_xlsx {

namespace {

constexpr double kExactLimit = 9007199254740992.0;   // 2^53

std::string describe(lxw_error error) {
    return lxw_strerror(error);
}

// Writes one cell; a cell that the writer refuses is an error of the workbook.
lxw_error write_cell(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, const ordered_json& v) {
    switch (v.type()) {
        case ordered_json::value_t::null:
        case ordered_json::value_t::discarded:
            return LXW_NO_ERROR;
        case ordered_json::value_t::boolean:
            return worksheet_write_boolean(sheet, row, col, v.get<bool>(), nullptr);
        case ordered_json::value_t::number_integer:
        case ordered_json::value_t::number_unsigned: {
            const double d = v.get<double>();
            if (std::fabs(d) > kExactLimit) return worksheet_write_string(sheet, row, col, v.dump().c_str(), nullptr);
            return worksheet_write_number(sheet, row, col, d, nullptr);
        }
        case ordered_json::value_t::number_float:
            return worksheet_write_number(sheet, row, col, v.get<double>(), nullptr);
        case ordered_json::value_t::string:
            return worksheet_write_string(sheet, row, col, cell_text(v.get_ref<const std::string&>()).c_str(), nullptr);
        default:
            return worksheet_write_string(
                sheet, row, col,
                cell_text(v.dump(-1, ' ', false, ordered_json::error_handler_t::replace)).c_str(), nullptr);
    }
}

fs::path temp_beside(const fs::path& file) {
    static std::atomic<unsigned> counter{0};
    std::string name = ".";
    name += path_text(file.filename());
    name += '.';
    name += std::to_string(counter++);
    name += ".tmp";
    return file.parent_path() / utf8_path(name);
}

}  // namespace

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Readers take "_xHHHH_" in a cell as an escaped character, so such a text of
// the record gets its "_" escaped itself ("_x005F_") to read back as written.
std::string escape_literal_escapes(std::string text) {
    for (std::size_t at = text.find("_x"); at != std::string::npos; at = text.find("_x", at + 1)) {
        if (at + 7 > text.size() || text[at + 6] != '_') continue;
        if (!is_hex(text[at + 2]) || !is_hex(text[at + 3]) || !is_hex(text[at + 4]) || !is_hex(text[at + 5])) continue;
        text.insert(at + 1, "x005F_");
        at += 6;
    }
    return text;
}

}  // namespace

std::string cell_text(std::string_view utf8) {
    if (utf8.find("_x") != std::string_view::npos) return cut_to_cell(escape_literal_escapes(std::string(utf8)));
    return cut_to_cell(utf8);
}

std::string cut_to_cell(std::string_view utf8) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        const std::size_t need = len == 4 ? 2 : 1;
        if (units + need > kMaxCellUnits) return std::string(utf8.substr(0, i));
        units += need;
        i += len;
    }
    return std::string(utf8);
}

Status write_workbook(const fs::path& file, const std::string& sheet_name,
                      const std::vector<export_workbook::Row>& rows) {
    const fs::path temp = temp_beside(file);
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    lxw_workbook* book = workbook_new_opt(path_text(temp).c_str(), &options);
    if (!book) return Status::fail("无法创建工作簿");
    lxw_worksheet* sheet = workbook_add_worksheet(book, sheet_name.c_str());

    lxw_error error = sheet ? LXW_NO_ERROR : LXW_ERROR_MEMORY_MALLOC_FAILED;
    const auto& keys = export_workbook::needed_keys();
    for (lxw_col_t c = 0; c < keys.size() && !error; ++c)
        error = worksheet_write_string(sheet, 0, c, keys[c].c_str(), nullptr);
    for (std::size_t r = 0; r < rows.size() && !error; ++r)
        for (std::size_t c = 0; c < rows[r].size() && !error; ++c)
            error = write_cell(sheet, static_cast<lxw_row_t>(r + 1), static_cast<lxw_col_t>(c), rows[r][c]);

    const lxw_error closed = workbook_close(book);   // frees the workbook in every case
    std::error_code ec;
    if (error || closed) {
        fs::remove(temp, ec);
        return Status::fail(describe(error ? error : closed));
    }
    fs::rename(temp, file, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return Status::fail(path_text(file) + ": " + ec.message());
    }
    return {};
}

}  // namespace export_xlsx

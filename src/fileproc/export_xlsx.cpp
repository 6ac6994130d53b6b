#include "fileproc/export_xlsx.h"

#include "common/atomic_file.h"

#include <xlsxwriter.h>

#include <atomic>
#include <cstdint>
#include <system_error>
#include <utility>

#include "common/charsets.h"
#include "common/paths.h"

namespace fs = std::filesystem;

namespace export_xlsx {

namespace {

constexpr std::uint64_t kExactLimit = std::uint64_t{1} << 53;   // whole numbers a double holds exactly

std::string describe(lxw_error error) {
    return lxw_strerror(error);
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// XML 1.0 has no place for the C0 controls other than tab, line feed and
// carriage return (NUL would also cut the text short) nor for U+FFFE and
// U+FFFF: a sheet holding one is not well-formed and the workbook does not
// open. Each becomes U+FFFD. The text is valid UTF-8.
bool xml_excluded_at(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20) return c != '\t' && c != '\n' && c != '\r';
    return c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
           (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE;
}

std::string replace_xml_excluded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!xml_excluded_at(text, i)) {
            out += text[i];
            continue;
        }
        out += kReplacement;
        if (static_cast<unsigned char>(text[i]) == 0xEF) i += 2;
    }
    return out;
}

bool has_xml_excluded(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (xml_excluded_at(text, i)) return true;
    return false;
}

// An object or a list as one line of JSON text ({"a":1,"b":"二"}), with the
// numbers kept as raw text written as they stand and whatever is not UTF-8
// replaced by U+FFFD.
void append_json(std::string& out, const ordered_json& v) {
    // A text's lone surrogate (three bytes) becomes one U+FFFD, as in a text cell.
    const auto scalar = [&out](const ordered_json& x) {
        if (x.is_string() && !charsets::is_valid_utf8(x.get_ref<const std::string&>()))
            out += ordered_json(charsets::replace_invalid_utf8(x.get_ref<const std::string&>())).dump();
        else
            out += x.dump();
    };
    if (const auto* raw = json_text::raw_number_bytes(v)) {
        out.append(raw->begin(), raw->end());
    } else if (v.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : v.items()) {
            if (!std::exchange(first, false)) out += ',';
            scalar(ordered_json(key));
            out += ':';
            append_json(out, item);
        }
        out += '}';
    } else if (v.is_array()) {
        out += '[';
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out += ',';
            append_json(out, v[i]);
        }
        out += ']';
    } else {
        scalar(v);
    }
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
            // Judged on the whole number itself: 2^53 + 1 becomes 2^53 as a
            // double, which would pass a test on the double.
            const std::uint64_t magnitude = v.is_number_unsigned() ? v.get<std::uint64_t>()
                                            : v.get<std::int64_t>() < 0 ? 0 - static_cast<std::uint64_t>(v.get<std::int64_t>())
                                                                        : static_cast<std::uint64_t>(v.get<std::int64_t>());
            if (magnitude > kExactLimit) return worksheet_write_string(sheet, row, col, v.dump().c_str(), nullptr);
            return worksheet_write_number(sheet, row, col, v.get<double>(), nullptr);
        }
        case ordered_json::value_t::number_float:
            return worksheet_write_number(sheet, row, col, v.get<double>(), nullptr);
        case ordered_json::value_t::string:
            return worksheet_write_string(sheet, row, col, cell_text(v.get_ref<const std::string&>()).c_str(), nullptr);
        case ordered_json::value_t::binary:
            // A number no number cell holds (beyond 64 bits, beyond the
            // double range): its digits or its text, as the record has it.
            if (const auto* raw = json_text::raw_number_bytes(v))
                return worksheet_write_string(sheet, row, col, std::string(raw->begin(), raw->end()).c_str(), nullptr);
            [[fallthrough]];
        default: {
            std::string text;
            append_json(text, v);
            return worksheet_write_string(sheet, row, col, cell_text(text).c_str(), nullptr);
        }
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
    // The sheet is XML and must stay well-formed: whatever is not UTF-8 (the
    // lone surrogate a record's text may keep) becomes U+FFFD.
    std::string valid;
    if (!charsets::is_valid_utf8(utf8)) {
        valid = charsets::replace_invalid_utf8(utf8);
        utf8 = valid;
    }
    std::string xml;
    if (has_xml_excluded(utf8)) {
        xml = replace_xml_excluded(utf8);
        utf8 = xml;
    }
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

WorkbookWriter::WorkbookWriter(fs::path file, std::string sheet_name)
    : file_(std::move(file)), sheet_name_(std::move(sheet_name)) {}

WorkbookWriter::~WorkbookWriter() {
    if (!book_) return;
    workbook_close(book_);
    std::error_code ec;
    fs::remove(temp_, ec);
}

void WorkbookWriter::add_row(const export_workbook::Row& row) {
    if (error_) return;
    if (!book_) {
        temp_ = temp_beside(file_);
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        book_ = workbook_new_opt(path_text(temp_).c_str(), &options);
        sheet_ = book_ ? workbook_add_worksheet(book_, sheet_name_.c_str()) : nullptr;
        if (!sheet_) {
            error_ = LXW_ERROR_MEMORY_MALLOC_FAILED;
            return;
        }
        const auto& keys = export_workbook::needed_keys();
        for (lxw_col_t c = 0; c < keys.size() && !error_; ++c)
            error_ = worksheet_write_string(sheet_, 0, c, keys[c].c_str(), nullptr);
    }
    ++rows_;
    for (std::size_t c = 0; c < row.size() && !error_; ++c)
        error_ = write_cell(sheet_, static_cast<lxw_row_t>(rows_), static_cast<lxw_col_t>(c), row[c]);
}

Status WorkbookWriter::close() {
    if (!book_) return error_ ? Status::fail(describe(static_cast<lxw_error>(error_))) : Status();
    const lxw_error closed = workbook_close(book_);   // frees the workbook in every case
    book_ = nullptr;
    std::error_code ec;
    if (error_ || closed) {
        fs::remove(temp_, ec);
        return Status::fail(describe(error_ ? static_cast<lxw_error>(error_) : closed));
    }
    // The data and the name are on the disk before the page says the
    // workbook was saved.
    if (auto st = replace_with_written(temp_, file_); !st) {
        fs::remove(temp_, ec);
        return st;
    }
    return {};
}

Status write_workbook(const fs::path& file, const std::string& sheet_name,
                      const std::vector<export_workbook::Row>& rows) {
    WorkbookWriter writer(file, sheet_name);
    for (const auto& row : rows) writer.add_row(row);
    return writer.close();
}

}  // namespace export_xlsx

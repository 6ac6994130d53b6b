#pragma once
// The fourteen columns of the summary workbook, taken from one cleaned goods
// record by its shape, with the sales, price, time, category, brand and link
// rules. Plain logic: no widgets, no files.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_text.h"
#include "common/result.h"

namespace export_workbook {

inline constexpr std::size_t kColumns = 14;

// The column names, in order (the workbook's first row).
const std::array<std::string, kColumns>& needed_keys();

// One row: the cells keep the JSON kind of the values they came from.
using Row = std::vector<ordered_json>;

// The count of the first "已抢…件" / "已拼…件" phrase ("1.2万+" of
// "已拼1.2万+件"), or nullopt when the text holds none.
std::optional<std::string> extract_rob_count(std::string_view text);

// "1.2万+" -> 12000.0, "35" -> 35.0: "+" and outer blanks removed, "万"
// multiplies by 10000. Nullopt when what is left is not a decimal number.
std::optional<double> convert_to_number(std::string_view count);

// Sales rule on a sales tip: 0 for a missing, null or empty tip or one
// without a count, else the count as a float. Fails on a tip of another kind.
Result<ordered_json> sales_value(const ordered_json* tip);

// Price rule: fen to yuan, rounded to two decimals; a text of digits only is
// read as a whole number, any other text gives 0, a missing value 0.
Result<ordered_json> price_value(const ordered_json* value);

// Local time "%Y-%m-%d %H:%M:%S" of seconds since the epoch; "" for 0 or
// below and for a time that cannot be shown (beyond year 9999).
std::string local_time_text(std::int64_t seconds);

// Time rules A (any whole number, text or number) and B (only a whole number
// or a text of decimal digits).
std::string time_rule_a(const ordered_json* value);
std::string time_rule_b(const ordered_json* value);

// "https://<host>/goods.html?goods_id=" for the host setting (no scheme).
std::string link_prefix(std::string_view mobile_host);

// Columns 2 to 14 of a cleaned record (column 1, the row number, is left
// null for the caller). Fails on a member of the wrong kind and on a shape-3
// record without its first SKU price or first picture.
Result<Row> build_row(const ordered_json& record, const ordered_json& tree, const std::string& link_prefix);

// Python's truth test: false for null, false, 0, "", [] and {}.
bool truthy(const ordered_json& value);

// Column 2 as text (the copy's name and the link's goods id).
std::string goods_id_text(const Row& row);

}  // namespace export_workbook

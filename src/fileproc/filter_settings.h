#pragma once
// What the filter settings page reads from and writes to the `setting` row,
// and the sample record shown for each record format. No widgets here.
#include <array>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "store/sqlite_cache.h"

// One flag per format, 格式1 to 格式4.
using FormatFlags = std::array<bool, 4>;

// The format labels in their order; label i+1 belongs to format number i+1.
const std::array<std::string, 4>& format_labels();

// The ticked formats' numbers in ascending order, joined by ", " ("1, 3").
std::string format_config_text(const FormatFlags& ticked);

// The formats a stored text ticks: comma-separated parts, blanks around them
// ignored; parts that are not plain digits and numbers outside 1-4 are skipped.
FormatFlags parse_format_config(std::string_view text);

// "1" for a stored folder mode of exactly 1, "0" for anything else (files
// then go into the default folder, so the page must show that).
std::string folder_choice_of(const DbValue& folder_type);

struct FilterSettings {
    std::string folder_choice = "0";   // "1": category folders, "0": default folder
    FormatFlags formats{};
};

// The settings of the row with id 1; the defaults when there is none.
FilterSettings read_filter_settings(SQLiteCache& db);

// Updates the row, or inserts it when there is none. Fails when the row was
// not written.
Status write_filter_settings(SQLiteCache& db, const FilterSettings& settings);

// The sample record of one format label, members in their documented order.
const std::map<std::string, nlohmann::ordered_json>& format_json();

// The sample as shown and copied: indent of two spaces, non-ASCII as is.
std::string sample_text(const std::string& label);

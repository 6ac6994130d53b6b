#pragma once
// The two category levels the catalogue offers, read from the category tree
// file, and the wrap layout of their button rows.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

struct CategoryChoice {
    std::int64_t id = 0;
    std::string name;
};

// "全部" under id 0, then the file's first-level members in file order; a
// member "0" of the file takes the first place with its own name.
Result<std::vector<CategoryChoice>> first_level_choices(const std::filesystem::path& file);

// The same for the `child` of the first-level node `first_id` (only "全部"
// for id 0, a missing node or a node without children).
Result<std::vector<CategoryChoice>> second_level_choices(const std::filesystem::path& file, std::int64_t first_id);

// The one choice offered when the file cannot be used.
std::vector<CategoryChoice> all_only();

// Buttons per line of a row W pixels wide: (W - 20) / (widest + 10), at least
// 1 and at most count; 0 when nothing fits (W - 20 <= 0).
int buttons_per_line(int row_width, int widest_button, int count);

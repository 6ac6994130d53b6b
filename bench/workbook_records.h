#pragma once
// Goods records the way the goods files hold them, for the workbook benchmark:
// nested store records (and some flat-goods ones) with galleries, SKU lists,
// service promises and reviews, 3 to 30 KB in their file form, median about
// 8 KB, from a seeded generator so every run sees the same files.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace workbook_bench {

// The file texts (indented JSON, as the goods files are written).
std::vector<std::string> make_goods_files(std::size_t count, std::uint32_t seed);

}  // namespace workbook_bench

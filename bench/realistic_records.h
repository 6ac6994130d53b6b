#pragma once
// Goods records shaped like the service's: nested store/initDataObj/goods
// objects, SKU lists of up to 120 entries seven levels deep, property and
// picture lists, Chinese text and escapes, 3 to 30 KB of compact JSON (about
// 8 KB in the middle), all four record shapes, and a few records with literal
// \u titles, presale texts or null titles. Seeded: the same seed gives the
// same bytes on every run.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace realistic {

struct Record {
    int shape = 1;               // 1 to 4
    std::int64_t goods_id = 0;
    std::string title;           // the queue row's title
    std::string price;           // fen, as text
    std::string json;            // compact UTF-8 JSON text
    std::string packed;          // PackedDetail: Base64 of gzip of GB2312
    std::int64_t nav[3] = {0, 0, 0};
};

// count records; every call with the same seed gives the same records.
std::vector<Record> make_records(std::size_t count, std::uint64_t seed);

// The PackedDetail form of a UTF-8 JSON text whose characters GB2312 holds.
std::string pack(const std::string& json);

// Sizes of the JSON texts: smallest, median, largest, in bytes.
struct SizeSpread { std::size_t min = 0, median = 0, max = 0; };
SizeSpread json_sizes(const std::vector<Record>& records);

}  // namespace realistic

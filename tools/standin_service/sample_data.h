#pragma once
// The sample data of the stand-in, built in code: a category tree in the form
// of the category tree file and a catalogue of goods over its categories.
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "standin_service.h"

namespace standin {

inline constexpr int kSampleGoodsCount = 560;
inline constexpr int kPictureCount = 48;   // pictures "img/1.<ext>" to "img/48.<ext>"

struct SampleData {
    std::vector<SampleGoods> goods;   // newest first
    std::unordered_map<long long, std::size_t> by_id;

    const SampleGoods* find(long long rel_item_id) const;
};

// Three levels under first-level ids 1 to 5, Chinese names; one second level
// without a third.
nlohmann::ordered_json sample_category_tree();

// The navigation tree of "api/api/navChild": a list of {id, name, child} nodes
// over the same categories; "api/api/nav" lists the first level only.
nlohmann::ordered_json navigation_tree(const nlohmann::ordered_json& tree);
nlohmann::ordered_json navigation_roots(const nlohmann::ordered_json& tree);

// Picture addresses in the records point at base_url.
SampleData build_sample_data(const std::string& base_url);

}  // namespace standin

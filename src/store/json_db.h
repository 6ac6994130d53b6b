#pragma once
// Reply values handed to the store as they arrived: the column affinity then
// turns decimal text into a whole number where the column holds numbers.
#include <nlohmann/json.hpp>

#include "common/py_str.h"
#include "store/sqlite_cache.h"

inline DbValue db_value(const nlohmann::ordered_json& v) {
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) return v.get<double>();
    if (v.is_null()) return std::monostate{};
    return py_str(v);
}

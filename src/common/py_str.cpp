/*
 * Turns a JSON value into display text, picking the conversion by its stored type.
 */
#include "common/py_str.h"

#include "common/json_text.h"
#include "common/text_rules.h"

std::string py_str(const nlohmann::ordered_json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::string: return value.get<std::string>();
    case nlohmann::json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
    // The library stores non-negative parsed integers as unsigned, so both integer kinds reach
    // here. For example, 1e16 shows as "1e+16".
    case nlohmann::json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return text_rules::float_repr(value.get<double>());
    case nlohmann::json::value_t::boolean: return value.get<bool>() ? "True" : "False";
    case nlohmann::json::value_t::null: return "None";
    default: return json_text::compact_ascii(value);
    }
}

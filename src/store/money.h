#pragma once
// Amounts travel as whole fen and are shown in yuan.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"

// Fen to yuan, rounded to two decimals. Takes a whole number, a float (cut
// toward zero first) or text holding a whole number; anything else fails.
Result<double> convert_to_yuan(const nlohmann::ordered_json& amount);
double convert_to_yuan(std::int64_t fen);

// The shortest text that reads back as the yuan amount, with at least one
// decimal: 300 -> "3.0", 1234 -> "12.34", -150 -> "-1.5".
std::string money_text(double yuan);

#pragma once
// A JSON value as text the way the program has always shown reply values:
// texts as they are, whole numbers in digits, other numbers in their shortest
// round-trip form, true/false/null as "True"/"False"/"None", containers as JSON.
#include <string>

#include <nlohmann/json.hpp>

std::string py_str(const nlohmann::ordered_json& value);

#pragma once
// Goods records in the packed form the service hands out: the JSON text,
// encoded in GB2312, gzip-compressed, then Base64.
#include <string>

#include <nlohmann/json.hpp>

namespace standin {

// ascii: write every non-ASCII character as a \u escape, so the bytes are
// plain ASCII. Throws std::runtime_error when a text has no GB2312 form
// (a fault of the sample data, never of a request).
std::string pack_detail(const nlohmann::ordered_json& record, bool ascii);
// The same for a record already written as JSON text (UTF-8).
std::string pack_text(const std::string& json_text);

}  // namespace standin

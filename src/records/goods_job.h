#pragma once
// The body of a job-store save: {"rel_item_id": id, "goods": record} in the
// compact request form (", " and ": ", non-ASCII as \uXXXX escapes). The
// Taobao run sends the id as a number, the batch submission as a text.
#include <string>

#include <nlohmann/json.hpp>

std::string goods_job_body(const nlohmann::ordered_json& rel_item_id, const nlohmann::ordered_json& record);

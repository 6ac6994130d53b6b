/*
 * Wraps an id and a record into one job-store object and writes it as compact ASCII JSON text.
 */
#include "records/goods_job.h"

#include "common/json_text.h"

std::string goods_job_body(const nlohmann::ordered_json& rel_item_id, const nlohmann::ordered_json& record) {
    nlohmann::ordered_json job = nlohmann::ordered_json::object();
    job["rel_item_id"] = rel_item_id;
    job["goods"] = record;
    return json_text::compact_ascii(job);
}

#pragma once
// The Taobao job store: records parsed before, looked up by goods id, and
// every newly parsed record saved there.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "common/http.h"
#include "common/json_text.h"

// Performs the request and reads the body as JSON whatever the HTTP status;
// nullopt with *error set when no exchange took place or the body is not JSON
// (and *nothing_sent, when given, set when the request certainly did not leave;
// *no_reply, when given, set when no exchange took place).
std::optional<ordered_json> json_exchange(const http::Request& request, std::string& error,
                                          bool* nothing_sent = nullptr, bool* no_reply = nullptr);

namespace job_store {

// The request signature of the parameters (a copy is signed; "sign" in it is left out).
std::string kyb_param_sign(const std::map<std::string, std::string>& params);

// GET "api/tbJobsApi/check"; {"data": {}} on any failure.
ordered_json search_from_server(std::int64_t rel_item_id);

// POST "api/tbJobsApi/save" with the GoodsJob body; {"data": {}} on any failure.
ordered_json submit_to_server(std::int64_t rel_item_id, const ordered_json& record);

// A lookup reply read: a hit has code "0" and a data member that is not empty;
// its goods is the stored record, or null when absent (null, false, 0, empty)
// or reported missing ("商品不存在或已下架").
struct Lookup {
    bool hit = false;
    ordered_json goods;   // hit: the record, or null when absent or missing
};
Lookup read_lookup(const ordered_json& reply);

}  // namespace job_store

#pragma once
// How each shop decides one goods and files it.
#include <cstdint>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "common/result.h"
#include "linkparse/link_run.h"

// POST "api/api/pddJx" with {"goods_id": [ids]}; {"data": {}} on any failure,
// with *error (when given) set to what failed and *no_reply to whether no
// exchange took place.
ordered_json duolink_submit_to_server(const std::vector<std::int64_t>& goods_ids, std::string* error = nullptr,
                                      bool* no_reply = nullptr);
// The goods's packed payload from the parse reply.
Decision duolink_decide(std::int64_t goods_id);
// Unpacks, blanks presale texts and writes the goods file into "pdd".
Status duolink_detail(std::int64_t goods_id, const ordered_json& packed);

// Job store first, the parse back end on a miss; a new record is saved to the job store.
Decision taolink_decide(std::int64_t goods_id);
// Writes the record as received into "tb".
Status taolink_detail(std::int64_t goods_id, const ordered_json& record);

// A non-empty object, or a list whose first element is one.
bool is_goods_record(const ordered_json& value);

ShopCalls shop_calls(const LinkKind& kind);

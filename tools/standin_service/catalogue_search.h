#pragma once
// The catalogue search: the request signature and the filters and paging of
// "api/api/search".
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sample_data.h"
#include "standin_service.h"

namespace standin {

// The signed text before the key: the values ordered by parameter name
// ("sign" left out), joined, then form-escaped.
std::string sign_text(const Fields& params);
// MD5 (lower-case hex) of sign_text followed by the key.
std::string request_sign(const Fields& params, std::string_view key);
bool sign_matches(const Fields& params, std::string_view key);

inline constexpr long long kDefaultPerPage = 30;
inline constexpr long long kMaxPerPage = 500;

struct SearchOutcome {
    bool ok = false;
    std::string message;   // why the query was refused
    std::vector<const SampleGoods*> page;
    std::size_t total = 0;
    long long page_no = 1;
    long long per_page = kDefaultPerPage;
};

// Filters: rel_item_id (exact), title (substring), pdd_first_id and
// pdd_second_id, price_start / price_end (fen, inclusive; decimals allowed),
// sales (at least), created_start / created_end ("YYYY-MM-DD", UTC days,
// inclusive). Blank-only numbers and dates filter nothing; unreadable ones
// refuse the query. page and perPage fall back to 1 and 30 when unreadable;
// perPage is capped at 500.
SearchOutcome search_goods(const SampleData& data, const Fields& query);

}  // namespace standin

#pragma once
// What the catalogue decides apart from its widgets: the search query, the
// card texts and the column count.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/http.h"
#include "common/result.h"

// The search form as typed; texts are sent exactly as they stand.
struct SearchForm {
    std::string rel_item_id, title, price_start, price_end, created_start, created_end, sales;
    std::int64_t first_option = 0, second_option = 0;
    std::int64_t current_page = 1;
    std::string per_page = "30";
};

// The query of a search, signed, in the order the service expects.
http::Fields search_params(const SearchForm& form, const std::string& sign_key);

// Removes "sign" from the set and returns the signature of what is left.
std::string get_sign(http::Fields& params, const std::string& sign_key);

// A goods of the page on show: the reply entry as it came, its first picture
// address, and the title the card shows (converted when it held escapes).
struct GoodsItem {
    nlohmann::ordered_json raw;
    std::string image;
    bool operator==(const GoodsItem& o) const { return raw == o.raw && image == o.image; }
};

// The goods list of a search reply (`data`.`data`; empty when missing).
// Fails when the reply or its members have the wrong type.
Result<std::vector<nlohmann::ordered_json>> reply_goods(const nlohmann::ordered_json& reply);

// The goods of a search, or why it failed, in words for the user: no reply
// (`failure`, as the client put it), a reply that cannot be read, or a
// refusal (a code other than "0" and no goods). A reply of any code that
// carries goods shows them.
Result<std::vector<nlohmann::ordered_json>> search_goods(const nlohmann::ordered_json& reply, const std::string& failure);

// Adds the first picture address to every goods (on the search worker);
// a goods without one gets the placeholder address and "解压失败" is printed.
std::vector<GoodsItem> load_data(const std::vector<nlohmann::ordered_json>& goods, const std::string& placeholder);

// The texts of one card; fails when a field the card needs is missing or unreadable.
struct CardTexts {
    std::string title, price, sales, id, date;
};
Result<CardTexts> card_texts(const nlohmann::ordered_json& goods);

// Every blank removed, then the first 20 characters.
std::string truncate_text(const std::string& title);
std::string format_sales(const nlohmann::ordered_json& goods);
// The title with its escapes decoded, or the failure text.
std::string unicode_escape_to_chinese(const std::string& title);
// An escaped title is shown, stored and filtered in its decoded form: the
// goods' `title` becomes the converted title or the failure text.
void convert_escaped_title(nlohmann::ordered_json& goods);
// Local date of Unix seconds, "%Y-%m-%d".
std::string local_date(std::int64_t seconds);

// Cards per row for a canvas width: width / 140, at least 1.
int column_count(int canvas_width);

inline constexpr int ITEM_WIDTH = 138;
inline constexpr int ITEM_PADX = 1;
inline constexpr int ITEM_PADY = 1;
inline constexpr int ITEM_HEIGHT = 230;
inline constexpr int COLUMN_PITCH = ITEM_WIDTH + 2 * ITEM_PADX;

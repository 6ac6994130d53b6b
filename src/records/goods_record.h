#pragma once
// Goods records: the packed form they travel in, their four shapes, where
// each shape keeps its title and pictures.
//
// Shapes, tested in this order: 1, a member "store" whose
// store/initDataObj/goods/goodsName is present and not null; 2, any other
// record with "store" (title in goodsDesc); 3, a flat record with Chinese
// member names ("商品标题" for titles, "商品大图" for pictures); 4, any other
// record (goods/goods_name, goods/image_url, goods/gallery).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_text.h"
#include "common/result.h"

namespace goods_record {

// A record is a few KB to some tens of KB; far more than this is not a record
// but a stream built to fill memory.
inline constexpr std::size_t kMaxDetailBytes = 16u * 1024u * 1024u;

// Base64 (characters outside the alphabet skipped) of a gzip stream of
// GB2312 JSON text; bytes that are not GB2312 are dropped. A non-empty array
// gives its first element; an empty array stays as it is. Fails on wrong
// Base64 padding, bytes that are not gzip, more than max_bytes unpacked, and
// text that is not JSON.
Result<ordered_json> unpack_detail(std::string_view packed, std::size_t max_bytes = kMaxDetailBytes);

// The shape number (1 to 4) and the title: the title member's value as found
// (as a rule a text; null when the member holds null; "" where the lookup
// counts a missing member as empty).
struct TitleLookup {
    int shape = 4;
    ordered_json title;
};

// Download list. Fails when the record is not an object, when store,
// store/initDataObj or its goods is not an object, and in shape 4 when goods
// is not an object holding goods_name.
Result<TitleLookup> title_lookup_strict(const ordered_json& record);

// History export: as strict, but a missing initDataObj or goods counts as an
// empty object and a missing goods or goods_name in shape 4 gives "". Still
// fails on a record that is not an object and on a member that is present but
// not an object where one is needed.
Result<TitleLookup> title_lookup_lenient(const ordered_json& record);

// Summary workbook: goodsName only (goodsDesc is not consulted), "商品标题",
// else goods/goods_name; anything missing or of the wrong kind on the way
// gives "". Never fails.
TitleLookup title_lookup_workbook(const ordered_json& record);

// After a lookup gave a null title: stores the source row's title into the
// member that held the null (goodsDesc in shape 2, "商品标题" in shape 3,
// goods/goods_name in shape 4). False when that member does not hold null.
bool fill_null_title(ordered_json& record, int shape, const ordered_json& row_title);

// The first picture address for a card, or nullopt when the record has none
// (a member missing or of the wrong kind, an empty list).
std::optional<std::string> first_picture(const ordered_json& record);

// The picture addresses for the preview, in order: gallery objects whose
// "type" is the number 6 are left out, an object without a text "url" (or a
// list entry that is not a text) gives "" so that its place still shows a
// failed picture. Empty when the record has no picture list.
std::vector<std::string> picture_list(const ordered_json& record);

}  // namespace goods_record

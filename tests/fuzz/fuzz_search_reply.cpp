// A search reply from its bytes through everything the catalogue does with
// it short of the network and the widgets: the reply reader, the goods list,
// the first pictures, the card texts with the title conversion, and the
// queue rows with their charge report ids. Nothing in a reply may throw or
// yield a card text that is not UTF-8.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "catalog/catalog_query.h"
#include "catalog/catalog_queue.h"
#include "common/charsets.h"
#include "common/json_text.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    // What the catalogue client hands on: UTF-8 replies only, read by the record reader.
    if (!charsets::is_valid_utf8(body)) return 0;
    auto reply = json_text::parse_record(body);
    if (!reply) return 0;
    auto goods = reply_goods(*reply);
    if (!goods) {
        (void)json_text::shown(*reply);
        return 0;
    }
    std::vector<GoodsItem> page = load_data(*goods, "placeholder");
    for (GoodsItem& item : page) {
        convert_escaped_title(item.raw);
        const auto texts = card_texts(item.raw);
        if (!texts) {
            FUZZ_CHECK(charsets::is_valid_utf8(texts.error()));
            continue;
        }
        for (const std::string* t : {&texts->title, &texts->price, &texts->sales, &texts->id, &texts->date})
            FUZZ_CHECK(charsets::is_valid_utf8(*t));
    }
    const std::vector<GoodsItem> fileable = fileable_goods(page);
    const QueueBatch batch = accept_goods(fileable, {}, {"敏感", "\xE2\x80\x8B"});
    FUZZ_CHECK(batch.rows.size() == batch.accepted.size() && batch.rows.size() <= fileable.size());
    const std::string report = json_text::compact_ascii(batch.accepted);
    FUZZ_CHECK(charsets::is_valid_utf8(report));
    return 0;
}

// The record reader on any UTF-8 text, and what follows it in the download
// list: the title lookups, escape repair, presale blanking and the goods-file
// text, which must read back as the same record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/charsets.h"
#include "common/json_text.h"
#include "fuzz_check.h"
#include "records/goods_record.h"
#include "records/record_cleaning.h"
#include "records/record_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!charsets::is_valid_utf8(text)) return 0;   // the reader is only given decoded text
    auto record = record_text::parse(text);
    if (!record) return 0;

    // What the general parser accepts, the record reader accepts too.
    (void)goods_record::title_lookup_strict(*record);
    (void)goods_record::title_lookup_lenient(*record);
    (void)goods_record::title_lookup_workbook(*record);
    (void)goods_record::picture_list(*record);
    ordered_json repaired = record_cleaning::process_escape_sequences(*record);
    (void)record_cleaning::replace_presale_in_dict(repaired);
    (void)record_cleaning::replace_presale_deep(repaired);

    // A goods file reads back, and from then on its text stays the same (the
    // first write may drop lone surrogates and so merge member names).
    const std::string file = json_text::pretty(*record, "\n");
    FUZZ_CHECK(charsets::is_valid_utf8(file));
    const auto again = record_text::parse(file);
    FUZZ_CHECK(again.has_value());
    const std::string file2 = json_text::pretty(*again, "\n");
    const auto third = record_text::parse(file2);
    FUZZ_CHECK(third.has_value() && json_text::pretty(*third, "\n") == file2);
    const std::string body = json_text::compact_ascii(*record);
    for (const char c : body) FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80);
    return 0;
}

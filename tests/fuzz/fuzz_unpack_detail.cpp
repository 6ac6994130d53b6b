// Payload unpacking on hostile input: the text as a packed detail, and its
// bytes straight into each step (inflate, GB2312), with the output cap held.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/codec.h"
#include "common/charsets.h"
#include "fuzz_check.h"
#include "records/goods_record.h"
#include "records/record_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    constexpr std::size_t kCap = 1u << 20;

    if (auto record = goods_record::unpack_detail(bytes, kCap)) {
        (void)goods_record::title_lookup_strict(*record);
        (void)goods_record::first_picture(*record);
    }
    if (auto raw = codec::gzip_decompress(bytes, kCap)) FUZZ_CHECK(raw->size() <= kCap);
    if (auto decoded = codec::base64_decode(bytes)) FUZZ_CHECK(decoded->size() <= size);

    // The quick GB2312 decoder gives what the general one gives, always UTF-8.
    const std::string text = record_text::decode_gb2312(bytes);
    FUZZ_CHECK(text == charsets::decode_gb2312_dropping(bytes));
    FUZZ_CHECK(charsets::is_valid_utf8(text));
    return 0;
}

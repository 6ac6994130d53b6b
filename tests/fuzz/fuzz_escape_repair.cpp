// Escape repair of one text: never longer than it was, always UTF-8, and
// the backslash-u test agrees with a plain search.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/charsets.h"
#include "fuzz_check.h"
#include "records/record_cleaning.h"

namespace {

bool has_backslash_u(std::string_view t) {
    for (std::size_t i = 0; i + 6 <= t.size(); ++i) {
        if (t[i] != '\\' || t[i + 1] != 'u') continue;
        bool hex = true;
        for (std::size_t k = 2; k < 6; ++k) hex = hex && std::isxdigit(static_cast<unsigned char>(t[i + k]));
        if (hex) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    FUZZ_CHECK(record_cleaning::is_unicode_escape(text) == has_backslash_u(text));
    std::string error;
    const auto decoded = record_cleaning::decode_unicode_escape(text, &error);
    if (decoded) {
        FUZZ_CHECK(charsets::is_valid_utf8(*decoded));
        // Nothing grows: a character of the text keeps its size and an escape
        // is longer than the character it stands for.
        FUZZ_CHECK(decoded->size() <= size);
    } else {
        FUZZ_CHECK(!error.empty());
    }
    return 0;
}

#pragma once
// The two slow steps of unpacking a goods record, done in one pass each: a
// catalogue page unpacks 500 records before its grid can be drawn.
#include <optional>
#include <string>
#include <string_view>

#include "common/json_text.h"

namespace record_text {

// GB2312 to UTF-8, byte for byte what charsets::decode_gb2312_dropping gives
// (a sequence that does not decode loses one byte), from a table made once
// with that decoder instead of a conversion per call.
std::string decode_gb2312(std::string_view bytes);
// The same into buffer, grown as needed and never shrunk, so that one
// buffer serves record after record: the size decoded into its start.
std::size_t decode_gb2312_into(std::string_view bytes, std::string& buffer);

// json_text::parse_record: the tolerant record reader. The text must be
// valid UTF-8, as decode_gb2312's output always is.
std::optional<ordered_json> parse(std::string_view utf8);

}  // namespace record_text

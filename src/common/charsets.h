#pragma once
// Character sets of goods payloads and files. All texts in the program are UTF-8.
#include <optional>
#include <string>
#include <string_view>

namespace charsets {

// GB2312 (EUC-CN) to UTF-8; a byte sequence that does not decode loses one
// byte and decoding reads on.
std::string decode_gb2312_dropping(std::string_view bytes);

// UTF-8 to GB2312; fails when a character has no GB2312 form.
std::optional<std::string> encode_gb2312(std::string_view utf8);

// UTF-8 to GBK and to CP437 (the IBM PC character set of zip entry names);
// each fails when a character has no form in the target set.
std::optional<std::string> encode_gbk(std::string_view utf8);
std::optional<std::string> encode_cp437(std::string_view utf8);

enum class OnError { Strict, Drop, Replace };

// GBK and GB18030 to UTF-8. Strict fails on an undecodable sequence, Drop
// leaves it out, Replace writes U+FFFD in its place.
std::optional<std::string> decode_gbk(std::string_view bytes, OnError mode);
std::optional<std::string> decode_gb18030(std::string_view bytes, OnError mode);

// Strict UTF-8 check, and UTF-8 with invalid sequences (and encoded
// surrogates) dropped.
bool is_valid_utf8(std::string_view bytes);
std::string drop_invalid_utf8(std::string_view bytes);
// UTF-8 with U+FFFD in place of what is not: one for an encoded surrogate
// (the three bytes a record's lone surrogate escape is kept as), one for
// every other byte that starts no valid sequence.
std::string replace_invalid_utf8(std::string_view bytes);

// The code point of a Unicode character name ("LATIN SMALL LETTER A"), as
// Python's \N{...} escape knows them; names are matched without regard to case.
std::optional<char32_t> char_from_name(std::string_view name);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t cp);

}  // namespace charsets

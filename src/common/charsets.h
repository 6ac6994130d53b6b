#pragma once
// Character sets of goods payloads and files. All texts in the program are UTF-8.
#include <cstddef>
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

// Length of the strict UTF-8 sequence at s[i] (no overlongs, no surrogates, at
// most U+10FFFF), or 0 when the bytes there do not form one. Inline, as the
// JSON writer and the checks below call it for every non-ASCII character.
inline std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    const auto continues = [&](std::size_t k) { return (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
    // Three bytes with a lead that puts no bound on the second byte (E1-EC,
    // EE, EF: every Chinese character) are the usual case.
    if (b0 >= 0xE1 && b0 != 0xED && b0 <= 0xEF) return s.size() - i > 2 && continues(1) && continues(2) ? 3 : 0;
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;   // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (s.size() - i <= need) return 0;
    for (std::size_t k = 1; k <= need; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
    }
    return need + 1;
}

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

#pragma once
// Eight bytes of JSON text tested at once, for the reader and the writer to
// pass over the long plain runs of a record's texts and indentation without
// looking at each byte.
#include <bit>
#include <cstdint>
#include <cstring>

namespace json_words {

inline constexpr std::uint64_t kOnes = 0x0101010101010101u;
inline constexpr std::uint64_t kHighs = 0x8080808080808080u;

// The next eight bytes as one word (the caller has checked there are eight).
inline std::uint64_t load(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// Some byte of the word is zero.
constexpr std::uint64_t has_zero_byte(std::uint64_t w) { return (w - kOnes) & ~w & kHighs; }

// The high bit of every byte of the word that is a quotation mark, a
// backslash or below 0x20 (what a JSON text may not hold as it stands);
// bytes from 0x80 up are not marked. Bits above the lowest one may be set
// wrongly (a borrow carries on), so only the lowest counts.
constexpr std::uint64_t specials(std::uint64_t w) {
    const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHighs;
    return has_zero_byte(w ^ (kOnes * '"')) | has_zero_byte(w ^ (kOnes * '\\')) | below_space;
}

// As specials, and bytes from 0x80 up marked too.
constexpr std::uint64_t specials_or_high(std::uint64_t w) { return specials(w) | (w & kHighs); }

// Bytes of the word before the first byte that a mask of the two above
// marks.
inline unsigned plain_bytes(std::uint64_t mask) {
    static_assert(std::endian::native == std::endian::little, "words are read with their first byte lowest");
    return static_cast<unsigned>(std::countr_zero(mask)) / 8u;   // 8 when nothing is marked
}

// Bytes of the word before its first byte that is no blank.
inline unsigned leading_blanks(std::uint64_t w) {
    constexpr std::uint64_t kLows = kOnes * 0x7F;
    const std::uint64_t x = w ^ (kOnes * ' ');
    return plain_bytes((((x & kLows) + kLows) | x) & kHighs);   // the bytes that are not zero, exactly
}

}  // namespace json_words

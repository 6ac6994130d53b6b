#pragma once
// Eight bytes of JSON text tested at once, for the reader and the writer to
// pass over the long plain runs of a record's texts and indentation without
// looking at each byte.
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

// No byte of the word is a quotation mark, a backslash or below 0x20: what a
// JSON text holds as it stands. Bytes from 0x80 up pass.
constexpr bool plain(std::uint64_t w) {
    const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHighs;
    return (has_zero_byte(w ^ (kOnes * '"')) | has_zero_byte(w ^ (kOnes * '\\')) | below_space) == 0;
}

// As plain, and all eight bytes are ASCII.
constexpr bool plain_ascii(std::uint64_t w) { return (w & kHighs) == 0 && plain(w); }

// Eight blanks, as indentation runs.
constexpr bool blanks(std::uint64_t w) { return w == kOnes * ' '; }

}  // namespace json_words

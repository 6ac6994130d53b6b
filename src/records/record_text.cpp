#include "records/record_text.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "common/charsets.h"

namespace record_text {

namespace {

// ---- GB2312 ------------------------------------------------------------------

// A two-byte character has a lead byte of 0x80 or more and a trail byte from
// 0xA1 to 0xFE; every other pair fails at its lead byte.
constexpr unsigned kLeads = 0x80, kTrails = 0xFE - 0xA1 + 1;

struct Utf8Char {
    std::uint8_t size = 0;   // 0: the pair does not decode
    char bytes[3] = {};
};

struct PairTable {
    bool ok = false;
    std::array<Utf8Char, kLeads * kTrails> pairs;
};

// Every pair decoded once by the program's iconv GB2312 decoder, each followed by a line
// feed: a pair that decodes gives one character, one that does not gives
// nothing (its lead is dropped, then its trail fails before the line feed).
PairTable make_table() {
    PairTable table;
    std::string probe;
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
        for (unsigned trail = 0xA1; trail <= 0xFE; ++trail) {
            probe += static_cast<char>(lead);
            probe += static_cast<char>(trail);
            probe += '\n';
        }
    }
    const std::string out = charsets::decode_gb2312_dropping(probe);
    std::size_t at = 0;
    for (auto& entry : table.pairs) {
        const std::size_t nl = out.find('\n', at);
        if (nl == std::string::npos || nl - at > 3) return table;   // not what the table assumes
        entry.size = static_cast<std::uint8_t>(nl - at);
        std::memcpy(entry.bytes, out.data() + at, entry.size);
        at = nl + 1;
    }
    table.ok = at == out.size();
    return table;
}

const PairTable& pair_table() {
    static const PairTable table = make_table();
    return table;
}

}  // namespace

std::size_t decode_gb2312_into(std::string_view bytes, std::string& buffer) {
    const PairTable& table = pair_table();
    if (!table.ok) {
        const std::string out = charsets::decode_gb2312_dropping(bytes);
        if (buffer.size() < out.size()) buffer.resize(out.size());
        std::memcpy(buffer.data(), out.data(), out.size());
        return out.size();
    }
    const std::size_t n = bytes.size();
    // Two bytes give at most three; a character's bytes are copied three at
    // a time, so that the last may reach up to three bytes beyond its end.
    if (buffer.size() < n + n / 2 + 3) buffer.resize(n + n / 2 + 3);
    char* const begin = buffer.data();
    char* o = begin;
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < n;) {
        // Runs of ASCII, most of a record's text, eight bytes at a time.
        std::uint64_t word = 0;
        if (n - i >= 8 && (std::memcpy(&word, in + i, 8), (word & 0x8080808080808080u) == 0)) {
            std::memcpy(o, in + i, 8);
            o += 8;
            i += 8;
            continue;
        }
        const unsigned char c = in[i];
        if (c < 0x80) {
            *o++ = static_cast<char>(c);
            ++i;
            continue;
        }
        if (i + 1 < n && in[i + 1] >= 0xA1 && in[i + 1] <= 0xFE) {
            const Utf8Char& ch = table.pairs[(c - 0x80u) * kTrails + (in[i + 1] - 0xA1u)];
            if (ch.size != 0) {
                std::memcpy(o, ch.bytes, sizeof ch.bytes);
                o += ch.size;
                i += 2;
                continue;
            }
        }
        ++i;   // drop the byte that does not start a character
    }
    return static_cast<std::size_t>(o - begin);
}

std::string decode_gb2312(std::string_view bytes) {
    std::string out;
    out.resize(decode_gb2312_into(bytes, out));
    return out;
}

std::optional<ordered_json> parse(std::string_view utf8) {
    return json_text::parse_record(utf8);
}

}  // namespace record_text

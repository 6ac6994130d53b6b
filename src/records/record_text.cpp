#include "records/record_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <iterator>
#include <utility>
#include <vector>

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

// ---- JSON ----------------------------------------------------------------------

constexpr int kMaxDepth = 1000;   // as json_text::parse

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Members and elements wait here until their container is complete, so that
// each container is allocated once at its final size; kept per thread, as a
// page of records is read one after the other.
struct Scratch {
    std::vector<std::pair<std::string, ordered_json>> members;
    std::vector<ordered_json> items;
};

// Recursive descent straight into ordered_json, with the rules of the JSON
// library behind json_text::parse: whitespace is " \t\n\r", a leading UTF-8
// byte-order mark is skipped, lone surrogate escapes and numbers beyond the
// double range fail, whole numbers are unsigned unless negative and become
// doubles when they do not fit 64 bits.

class Parser {
public:
    Parser(std::string_view text, Scratch& scratch)
        : p_(text.data()), end_(text.data() + text.size()), members_(scratch.members), items_(scratch.items) {}

    bool document(ordered_json& out) {
        if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
        skip_ws();
        if (!value(out, 0)) return false;
        skip_ws();
        return p_ == end_;
    }

private:
    const char* p_;
    const char* end_;
    std::vector<std::pair<std::string, ordered_json>>& members_;
    std::vector<ordered_json>& items_;

    bool at(char c) const { return p_ < end_ && *p_ == c; }

    void skip_ws() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    bool value(ordered_json& out, int depth) {
        if (p_ == end_) return false;
        switch (*p_) {
            case '{': return object(out, depth + 1);
            case '[': return array(out, depth + 1);
            case '"': {
                std::string s;
                if (!string(s)) return false;
                out = std::move(s);
                return true;
            }
            case 't': return literal("true", out, true);
            case 'f': return literal("false", out, false);
            case 'n': return literal("null", out, nullptr);
            default: return number(out);
        }
    }

    template <class V>
    bool literal(std::string_view word, ordered_json& out, V v) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
        p_ += word.size();
        out = v;
        return true;
    }

    bool object(ordered_json& out, int depth) {
        if (depth > kMaxDepth) return false;
        ++p_;
        const std::size_t base = members_.size();
        skip_ws();
        if (!at('}')) {
            for (;;) {
                std::string key;
                if (!at('"') || !string(key)) return false;
                skip_ws();
                if (!at(':')) return false;
                ++p_;
                skip_ws();
                ordered_json item;
                if (!value(item, depth)) return false;
                // A repeated member keeps its first place and takes the later value.
                const auto first = std::find_if(members_.begin() + static_cast<std::ptrdiff_t>(base), members_.end(),
                                                [&](const auto& m) { return m.first == key; });
                if (first != members_.end()) first->second = std::move(item);
                else members_.emplace_back(std::move(key), std::move(item));
                skip_ws();
                if (at('}')) break;
                if (!at(',')) return false;
                ++p_;
                skip_ws();
            }
        }
        ++p_;
        out = ordered_json::object();
        auto& members = *out.get_ptr<ordered_json::object_t*>();
        members.reserve(members_.size() - base);
        for (auto it = members_.begin() + static_cast<std::ptrdiff_t>(base); it != members_.end(); ++it)
            members.emplace_back(std::move(it->first), std::move(it->second));
        members_.resize(base);
        return true;
    }

    bool array(ordered_json& out, int depth) {
        if (depth > kMaxDepth) return false;
        ++p_;
        const std::size_t base = items_.size();
        skip_ws();
        if (!at(']')) {
            for (;;) {
                ordered_json item;
                if (!value(item, depth)) return false;
                items_.push_back(std::move(item));
                skip_ws();
                if (at(']')) break;
                if (!at(',')) return false;
                ++p_;
                skip_ws();
            }
        }
        ++p_;
        out = ordered_json::array();
        auto& items = *out.get_ptr<ordered_json::array_t*>();
        items.assign(std::make_move_iterator(items_.begin() + static_cast<std::ptrdiff_t>(base)),
                     std::make_move_iterator(items_.end()));
        items_.resize(base);
        return true;
    }

    bool hex4(char32_t& cp) {
        if (end_ - p_ < 4) return false;
        cp = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hex_digit(p_[i]);
            if (d < 0) return false;
            cp = (cp << 4) | static_cast<char32_t>(d);
        }
        p_ += 4;
        return true;
    }

    // A surrogate without its other half is valid JSON and stays in the text
    // in the three-byte form UTF-8 would give it, which is no valid UTF-8:
    // writers drop it, as they drop every character UTF-8 cannot hold.
    static void append_lone_surrogate(std::string& out, char32_t cp) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }

    static bool plain(char c) { return c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20; }

    // Eight bytes without a quotation mark, a backslash or a control character.
    static bool plain_word(std::uint64_t w) {
        constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
        const auto has_zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
        const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHighs;
        return (has_zero_byte(w ^ (kOnes * '"')) | has_zero_byte(w ^ (kOnes * '\\')) | below_space) == 0;
    }

    void skip_plain() {
        for (std::uint64_t w = 0; end_ - p_ >= 8 && (std::memcpy(&w, p_, 8), plain_word(w));) p_ += 8;
        while (p_ < end_ && plain(*p_)) ++p_;
    }

    bool string(std::string& out) {
        ++p_;
        for (;;) {
            const char* run = p_;
            skip_plain();
            out.append(run, p_);
            if (p_ == end_) return false;
            if (*p_ == '"') return ++p_, true;
            if (*p_ != '\\') return false;   // a control character
            if (++p_ == end_) return false;
            switch (*p_++) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    char32_t cp = 0;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
                        const char* back = p_;
                        p_ += 2;
                        char32_t low = 0;
                        if (hex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
                            charsets::append_utf8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
                            break;
                        }
                        p_ = back;   // not a pair: the high half stands alone
                    }
                    if (cp >= 0xD800 && cp <= 0xDFFF) append_lone_surrogate(out, cp);
                    else charsets::append_utf8(out, cp);
                    break;
                }
                default: return false;
            }
        }
    }

    bool digits() {
        if (p_ == end_ || !is_digit(*p_)) return false;
        while (p_ < end_ && is_digit(*p_)) ++p_;
        return true;
    }

    bool number(ordered_json& out) {
        const char* start = p_;
        const bool negative = at('-');
        if (negative) ++p_;
        const char* whole = p_;
        if (at('0')) ++p_;
        else if (p_ == end_ || *p_ < '1' || *p_ > '9' || !digits()) return false;
        const char* whole_end = p_;
        bool is_float = false;
        if (at('.')) {
            ++p_;
            if (!digits()) return false;
            is_float = true;
        }
        if (at('e') || at('E')) {
            ++p_;
            if (at('+') || at('-')) ++p_;
            if (!digits()) return false;
            is_float = true;
        }
        if (!is_float) {
            std::uint64_t v = 0;
            const auto [end, ec] = std::from_chars(whole, whole_end, v);
            constexpr auto kMinMagnitude = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
            if (ec == std::errc() && end == whole_end) {
                if (!negative) return out = v, true;
                if (v <= kMinMagnitude) {
                    out = v == kMinMagnitude ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(v);
                    return true;
                }
            }
            // Too large for 64 bits: kept exactly, as its text.
            out = json_text::raw_number(std::string_view(start, static_cast<std::size_t>(p_ - start)));
            return true;
        }
        double d = 0;
        const auto [end, ec] = std::from_chars(start, p_, d);
        if (ec == std::errc::result_out_of_range) d = std::strtod(std::string(start, p_).c_str(), nullptr);
        else if (ec != std::errc() || end != p_) return false;
        if (!std::isfinite(d)) {
            // Beyond the double range (1e400): kept as written.
            out = json_text::raw_number(std::string_view(start, static_cast<std::size_t>(p_ - start)));
            return true;
        }
        out = d;
        return true;
    }
};

}  // namespace

std::string decode_gb2312(std::string_view bytes) {
    const PairTable& table = pair_table();
    if (!table.ok) return charsets::decode_gb2312_dropping(bytes);
    std::string out;
    out.resize(bytes.size() + bytes.size() / 2);   // two bytes give at most three
    char* o = out.data();
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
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
                std::memcpy(o, ch.bytes, ch.size);
                o += ch.size;
                i += 2;
                continue;
            }
        }
        ++i;   // drop the byte that does not start a character
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

std::optional<ordered_json> parse(std::string_view utf8) {
    thread_local Scratch scratch;
    ordered_json value;
    const bool ok = Parser(utf8, scratch).document(value);
    scratch.members.clear();   // after a failure, what was left half-read
    scratch.items.clear();
    if (!ok) return std::nullopt;
    return value;
}

}  // namespace record_text

// The JSON readers: straight into ordered_json in one pass, in time linear in
// the text however many members an object has. The tolerant one, for goods
// records and the replies that carry them, keeps what the strict one refuses
// but a record may well hold (lone surrogate escapes of a title cut
// mid-emoji, numbers beyond 64 bits or beyond the double range).
#include "common/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include "common/charsets.h"
#include "common/json_words.h"
#include "common/member_index.h"

namespace json_text {

namespace {

// Deeper nesting than Python's json.loads manages (it stops with a
// RecursionError at about a thousand levels), and a stack that nothing
// walking the value outruns.
constexpr int kMaxDepth = 1000;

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

// Recursive descent with the rules of the JSON library: whitespace is
// " \t\n\r", a leading UTF-8 byte-order mark is skipped, whole numbers are
// unsigned unless negative. Unless strict, lone surrogate escapes and numbers
// that no JSON number type holds are kept (see below).

class Parser {
public:
    // strict: what the JSON library refuses or rounds fails or is rounded
    // here too (a lone surrogate escape and a number beyond the double range
    // fail, a whole number beyond 64 bits becomes a double).
    Parser(std::string_view text, Scratch& scratch, bool strict)
        : p_(text.data()), end_(text.data() + text.size()), strict_(strict), members_(scratch.members),
          items_(scratch.items) {}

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
    bool strict_;
    std::vector<std::pair<std::string, ordered_json>>& members_;
    std::vector<ordered_json>& items_;

    bool at(char c) const { return p_ < end_ && *p_ == c; }

    void skip_ws() {
        while (p_ < end_) {
            const char c = *p_;
            if (c == ' ') {
                // Indentation comes in runs of blanks; a blank after ',' or
                // ':' comes alone.
                p_ += end_ - p_ >= 8 && p_[1] == ' ' ? json_words::leading_blanks(json_words::load(p_)) : 1;
            } else if (c == '\n' || c == '\r' || c == '\t') {
                ++p_;
            } else {
                return;
            }
        }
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
        member_index::MemberIndex index;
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
                index.put(members_, base, std::move(key), std::move(item));
                skip_ws();
                if (at('}')) break;
                if (!at(',')) return false;
                ++p_;
                skip_ws();
            }
        }
        ++p_;
        out = member_index::take_object(members_, base);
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

    void skip_plain() {
        while (end_ - p_ >= 8) {
            const unsigned n = json_words::plain_bytes(json_words::specials(json_words::load(p_)));
            p_ += n;
            if (n < 8) return;
        }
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
                    if (cp >= 0xD800 && cp <= 0xDFFF) {
                        if (strict_) return false;
                        append_lone_surrogate(out, cp);
                    }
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
            if (strict_) return out = std::strtod(std::string(start, p_).c_str(), nullptr), true;
            out = raw_number(std::string_view(start, static_cast<std::size_t>(p_ - start)));
            return true;
        }
        double d = 0;
        const auto [end, ec] = std::from_chars(start, p_, d);
        if (ec == std::errc::result_out_of_range) d = std::strtod(std::string(start, p_).c_str(), nullptr);
        else if (ec != std::errc() || end != p_) return false;
        if (!std::isfinite(d)) {
            // Beyond the double range (1e400): kept as written.
            if (strict_) return false;
            out = raw_number(std::string_view(start, static_cast<std::size_t>(p_ - start)));
            return true;
        }
        out = d;
        return true;
    }
};

std::optional<ordered_json> read(std::string_view utf8, bool strict) {
    thread_local Scratch scratch;
    ordered_json value;
    const bool ok = Parser(utf8, scratch, strict).document(value);
    scratch.members.clear();   // after a failure, what was left half-read
    scratch.items.clear();
    if (!ok) return std::nullopt;
    return value;
}

}  // namespace

std::optional<ordered_json> parse(std::string_view text) {
    if (!charsets::is_valid_utf8(text)) return std::nullopt;
    return read(text, true);
}

std::optional<ordered_json> parse_record(std::string_view utf8) {
    return read(utf8, false);
}

}  // namespace json_text

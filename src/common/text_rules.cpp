#include "common/text_rules.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace text_rules {

namespace {

constexpr char32_t kInvalid = 0xFFFFFFFFu;

struct Step {
    char32_t cp;       // kInvalid when the bytes at the position do not decode
    std::size_t len;   // bytes taken (1 for an invalid byte)
};

// One strict UTF-8 sequence at s[i] (no overlongs, no surrogates, at most
// U+10FFFF); a byte that does not start a complete valid sequence is taken alone.
Step next_code_point(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t need = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;   // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1; cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2; cp = b0 & 0x0Fu;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3; cp = b0 & 0x07u;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {kInvalid, 1};
    }
    if (s.size() - i <= need) return {kInvalid, 1};
    for (std::size_t k = 1; k <= need; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        const unsigned char min = k == 1 ? lo : 0x80;
        const unsigned char max = k == 1 ? hi : 0xBF;
        if (b < min || b > max) return {kInvalid, 1};
        cp = (cp << 6) | (b & 0x3Fu);
    }
    return {cp, need + 1};
}

// str.isspace() of Python 3.11 (Unicode 14).
bool is_space(char32_t c) {
    if (c <= 0x20) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
    if (c < 0x85) return false;
    switch (c) {
        case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Line boundaries of str.splitlines() other than \r (handled with \r\n).
bool is_line_break(char32_t c) {
    switch (c) {
        case 0x0A: case 0x0B: case 0x0C: case 0x0D:
        case 0x1C: case 0x1D: case 0x1E: case 0x85:
        case 0x2028: case 0x2029:
            return true;
        default:
            return false;
    }
}

// The first code point (digit zero) of every run of decimal digits 0-9 that
// Python 3.11's int() accepts (general category Nd, Unicode 14).
constexpr std::array<char32_t, 66> kDigitZeros = {
    0x30, 0x660, 0x6F0, 0x7C0, 0x966, 0x9E6, 0xA66, 0xAE6, 0xB66, 0xBE6, 0xC66,
    0xCE6, 0xD66, 0xDE6, 0xE50, 0xED0, 0xF20, 0x1040, 0x1090, 0x17E0, 0x1810, 0x1946,
    0x19D0, 0x1A80, 0x1A90, 0x1B50, 0x1BB0, 0x1C40, 0x1C50, 0xA620, 0xA8D0, 0xA900,
    0xA9D0, 0xA9F0, 0xAA50, 0xABF0, 0xFF10, 0x104A0, 0x10D30, 0x11066, 0x110F0,
    0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0,
    0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8,
    0x1D7E2, 0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E950, 0x1FBF0,
};

// The value 0-9 of a decimal digit, -1 for anything else.
int decimal_value(char32_t c) {
    auto it = std::upper_bound(kDigitZeros.begin(), kDigitZeros.end(), c);
    if (it == kDigitZeros.begin()) return -1;
    const char32_t zero = *(it - 1);
    return c - zero < 10 ? static_cast<int>(c - zero) : -1;
}

}  // namespace

double round2(double x) {
    if (!std::isfinite(x)) return x;
    // Fixed notation with two decimals is correctly rounded on the exact binary
    // value with ties to even (Ryu printf), as Python's dtoa mode 3; the longest
    // double needs 309 digits before the point.
    char buf[400];
    const auto written = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 2);
    if (written.ec != std::errc()) return x;
    double rounded = 0;
    const auto read = std::from_chars(buf, written.ptr, rounded);
    if (read.ec != std::errc()) return x;
    return rounded;
}

std::string fixed_text(double x, int decimals) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
    char buf[400];
    const auto written = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
    return std::string(buf, written.ptr);
}

std::string float_repr(double x) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";

    // Shortest round-trip digits in scientific form: "-d.ddde+XX".
    char buf[64];
    const auto written = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(written.ptr - buf));
    const std::size_t e_pos = sci.find('e');
    int exponent = 0;
    std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                    exponent);
    if (exponent < -4 || exponent >= 16) return std::string(sci);

    const bool negative = sci.front() == '-';
    std::string digits;
    for (char c : sci.substr(negative ? 1 : 0, e_pos - (negative ? 1 : 0)))
        if (c != '.') digits += c;

    std::string out = negative ? "-" : "";
    const int before_point = exponent + 1;   // digits before the decimal point
    const int count = static_cast<int>(digits.size());
    if (before_point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-before_point), '0');
        out += digits;
    } else if (before_point >= count) {
        out += digits;
        out.append(static_cast<std::size_t>(before_point - count), '0');
        out += ".0";
    } else {
        out += digits.substr(0, static_cast<std::size_t>(before_point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(before_point));
    }
    return out;
}

std::optional<std::int64_t> parse_whole(std::string_view text) {
    // As CPython: ASCII stays as it is, every other white space character
    // becomes a blank and every other decimal digit its ASCII digit; then
    // blanks, sign, digits with single underscores between them, blanks, where
    // the blanks are " \t\n\v\f\r" (so \x1c-\x1f, white space to strip(),
    // are not blanks to int()).
    std::string ascii;
    ascii.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Step step = next_code_point(text, i);
        if (step.cp == kInvalid) return std::nullopt;
        i += step.len;
        if (step.cp < 0x80) {
            ascii += static_cast<char>(step.cp);
        } else if (is_space(step.cp)) {
            ascii += ' ';
        } else if (const int d = decimal_value(step.cp); d >= 0) {
            ascii += static_cast<char>('0' + d);
        } else {
            return std::nullopt;
        }
    }

    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t i = 0;
    const std::size_t n = ascii.size();
    while (i < n && blank(ascii[i])) ++i;
    bool negative = false;
    if (i < n && (ascii[i] == '+' || ascii[i] == '-')) negative = ascii[i++] == '-';
    if (i >= n || ascii[i] < '0' || ascii[i] > '9') return std::nullopt;

    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    std::uint64_t magnitude = 0;
    while (i < n) {
        char c = ascii[i];
        if (c == '_') {
            if (i + 1 >= n || ascii[i + 1] < '0' || ascii[i + 1] > '9') return std::nullopt;
            c = ascii[++i];
        } else if (c < '0' || c > '9') {
            break;
        }
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (magnitude > (limit - d) / 10) return std::nullopt;
        magnitude = magnitude * 10 + d;
        ++i;
    }
    while (i < n && blank(ascii[i])) ++i;
    if (i != n) return std::nullopt;
    if (negative) return magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                                : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

std::optional<std::int64_t> whole_from_json(const nlohmann::ordered_json& value) {
    switch (value.type()) {
        case nlohmann::ordered_json::value_t::number_integer:
            return value.get<std::int64_t>();
        case nlohmann::ordered_json::value_t::number_unsigned: {
            const auto u = value.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        case nlohmann::ordered_json::value_t::number_float: {
            const double t = std::trunc(value.get<double>());
            // [-2^63, 2^63); NaN fails both comparisons.
            if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) return std::nullopt;
            return static_cast<std::int64_t>(t);
        }
        case nlohmann::ordered_json::value_t::string:
            return parse_whole(value.get_ref<const std::string&>());
        default:
            return std::nullopt;
    }
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    // INT64_MIN // -1 is 2^63, which does not fit: it wraps to INT64_MIN.
    if (b == -1) return a == std::numeric_limits<std::int64_t>::min() ? a : -a;
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::string strip_owned(std::string utf8) {
    const auto kept = [](char c) { return static_cast<unsigned char>(c) < 0x80 && !is_space(static_cast<unsigned char>(c)); };
    if (utf8.empty() || (kept(utf8.front()) && kept(utf8.back()))) return utf8;
    return strip(utf8);
}

std::string strip(std::string_view utf8) {
    std::size_t begin = utf8.size();   // start of the first non-space code point
    std::size_t end = 0;               // end of the last non-space code point
    for (std::size_t i = 0; i < utf8.size();) {
        const Step step = next_code_point(utf8, i);
        if (step.cp == kInvalid || !is_space(step.cp)) {
            if (begin == utf8.size()) begin = i;
            end = i + step.len;
        }
        i += step.len;
    }
    if (begin >= end) return {};
    return std::string(utf8.substr(begin, end - begin));
}

std::vector<std::string> splitlines(std::string_view utf8) {
    std::vector<std::string> lines;
    std::size_t line_start = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const Step step = next_code_point(utf8, i);
        if (step.cp != kInvalid && is_line_break(step.cp)) {
            lines.emplace_back(utf8.substr(line_start, i - line_start));
            i += step.len;
            if (step.cp == '\r' && i < utf8.size() && utf8[i] == '\n') ++i;
            line_start = i;
        } else {
            i += step.len;
        }
    }
    if (line_start < utf8.size()) lines.emplace_back(utf8.substr(line_start));
    return lines;
}

std::size_t code_point_count(std::string_view utf8) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < utf8.size(); ++count) i += next_code_point(utf8, i).len;
    return count;
}

std::string cut_code_points(std::string_view utf8, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < utf8.size(); ++k) i += next_code_point(utf8, i).len;
    return std::string(utf8.substr(0, i));
}

std::string universal_newlines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

}  // namespace text_rules

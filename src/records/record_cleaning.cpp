/*
 * Re-reads record strings whose escapes were kept as text, and blanks strings holding "预售". A
 * string first becomes one byte per code point, which fails on any code point above 0xFF; then its
 * backslash escapes are decoded and each result is written back as UTF-8, failures reported as
 * error text. repair_in_place applies this to every value of a record, and blank_presale walks
 * objects, entering arrays only when asked for depth.
 */
#include "records/record_cleaning.h"

#include <cstdint>
#include <cstdio>

#include "common/charsets.h"

namespace record_cleaning {

namespace {

// Lower-case hex padded with zeros to width: 0x4e2d at width 4 gives "4e2d", 0x1f600 at width 8
// gives "0001f600".
std::string hex_text(std::uint32_t v, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*x", width, static_cast<unsigned>(v));
    return buf;
}

// Code points of valid UTF-8 (the caller has checked it).
std::u32string code_points(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte alone sets the length; for E4 B8 AD the mask leaves 0x4, then 0x38 and
        // 0x2D are shifted in, giving 0x4E2D.
        const std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        char32_t cp = len == 1 ? c : c & (len == 2 ? 0x1Fu : len == 3 ? 0x0Fu : 0x07u);
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
        out += cp;
        i += len;
    }
    return out;
}

// The text of an encoding error of characters [start, end) that do not fit in
// one byte, worded as the program has always printed it.
std::string latin1_error(const std::u32string& cps, std::size_t start, std::size_t end) {
    const std::string head = "'latin-1' codec can't encode ";
    const std::string tail = ": ordinal not in range(256)";
    // Positions count code points and the range is shown inclusive: in "a中文" the run is [1, 3),
    // printed as position 1-2.
    if (end == start + 1) {
        const char32_t c = cps[start];
        const std::string shown = c <= 0xFFFF ? "\\u" + hex_text(c, 4) : "\\U" + hex_text(c, 8);
        return head + "character '" + shown + "' in position " + std::to_string(start) + tail;
    }
    return head + "characters in position " + std::to_string(start) + "-" + std::to_string(end - 1) + tail;
}

std::string decode_error(std::string_view bytes, std::size_t start, std::size_t end, const char* reason) {
    const std::string head = "'unicodeescape' codec can't decode ";
    if (end == start + 1)
        return head + "byte 0x" + hex_text(static_cast<unsigned char>(bytes[start]), 2) + " in position " +
               std::to_string(start) + ": " + reason;
    return head + "bytes in position " + std::to_string(start) + "-" + std::to_string(end - 1) + ": " + reason;
}

int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_char(std::string& out, char32_t cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) return;   // a lone surrogate: no UTF-8 form
    charsets::append_utf8(out, cp);
}

// Step two of the re-read: the escapes of a byte string decoded.
std::optional<std::string> decode_bytes(std::string_view b, std::string* error) {
    const auto fail = [&](std::size_t start, std::size_t end, const char* reason) -> std::optional<std::string> {
        if (error) *error = decode_error(b, start, end, reason);
        return std::nullopt;
    };
    std::string out;
    // Each plain byte becomes at most two UTF-8 bytes, as it stands for a code point up to 0xFF.
    out.reserve(b.size() * 2);
    const std::size_t n = b.size();
    std::size_t i = 0;
    while (i < n) {
        auto c = static_cast<unsigned char>(b[i++]);
        if (c != '\\') {
            append_char(out, c);
            continue;
        }
        const std::size_t start = i - 1;
        if (i >= n) return fail(start, n, "\\ at end of string");
        c = static_cast<unsigned char>(b[i++]);
        int count = 0;
        const char* reason = nullptr;
        switch (c) {
            case '\n': continue;
            case '\\': case '\'': case '"': out += static_cast<char>(c); continue;
            case 'a': out += '\a'; continue;
            case 'b': out += '\b'; continue;
            case 'f': out += '\f'; continue;
            case 'n': out += '\n'; continue;
            case 'r': out += '\r'; continue;
            case 't': out += '\t'; continue;
            case 'v': out += '\v'; continue;
            case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
                char32_t v = c - '0';
                // Up to three octal digits in all, so the value reaches 0777, more than one byte;
                // it is written as that code point.
                for (int k = 0; k < 2 && i < n && b[i] >= '0' && b[i] <= '7'; ++k) v = v * 8 + static_cast<char32_t>(b[i++] - '0');
                append_char(out, v);
                continue;
            }
            case 'x': count = 2; reason = "truncated \\xXX escape"; break;
            case 'u': count = 4; reason = "truncated \\uXXXX escape"; break;
            case 'U': count = 8; reason = "truncated \\UXXXXXXXX escape"; break;
            case 'N': {
                reason = "malformed \\N character escape";
                if (i >= n) return fail(start, n, reason);
                if (b[i] == '{') {
                    const std::size_t name_start = ++i;
                    while (i < n && b[i] != '}') ++i;
                    if (i >= n) return fail(start, n, reason);
                    if (i > name_start) {
                        const std::string_view name = b.substr(name_start, i - name_start);
                        ++i;
                        if (auto cp = charsets::char_from_name(name)) {
                            append_char(out, *cp);
                            continue;
                        }
                        reason = "unknown Unicode character name";
                    }
                }
                // Reached when no name brace follows, the braces are empty or the name is unknown;
                // the reported range ends just before position i.
                return fail(start, i, reason);
            }
            default:
                out += '\\';
                append_char(out, c);
                continue;
        }
        std::uint32_t v = 0;
        for (; count > 0; ++i, --count) {
            const int d = i < n ? hex_digit(static_cast<unsigned char>(b[i])) : -1;
            // The range ends just before the first bad or missing digit: for "\x4g" it is 0-2 with
            // the truncated \xXX reason.
            if (d < 0) return fail(start, i, reason);
            v = (v << 4) | static_cast<std::uint32_t>(d);
        }
        if (v > 0x10FFFF) return fail(start, i, "illegal Unicode character");
        append_char(out, v);
    }
    return out;
}

void repair_in_place(ordered_json& value, const EscapeFailure& on_failure) {
    if (value.is_string()) {
        std::string error;
        // Only a successful decode replaces the string; on failure the string stays as it was and
        // the error text goes to on_failure when one is set.
        if (auto text = decode_unicode_escape(value.get_ref<const std::string&>(), &error)) value = std::move(*text);
        else if (on_failure) on_failure(error);
    } else if (value.is_structured()) {
        // Iterating an object yields its values, so keys are never decoded.
        for (auto& item : value) repair_in_place(item, on_failure);
    }
}

void blank_presale(ordered_json& object, bool deep) {
    // A string containing "预售" anywhere is replaced as a whole by the empty string.
    for (auto& [key, value] : object.items()) {
        if (value.is_string()) {
            if (value.get_ref<const std::string&>().find("预售") != std::string::npos) value = "";
        } else if (value.is_object()) {
            blank_presale(value, deep);
        } else if (deep && value.is_array()) {
            for (auto& element : value)
                if (element.is_object()) blank_presale(element, deep);
        }
    }
}

Status blank_top(ordered_json& value, bool deep) {
    // A top value that is not an object fails with a message naming its type and is left
    // unchanged.
    if (!value.is_object()) return Status::fail(std::string("记录不是对象（") + value.type_name() + "）");
    blank_presale(value, deep);
    return {};
}

}  // namespace

bool is_unicode_escape(std::string_view text) {
    for (std::size_t i = 0; i + 6 <= text.size(); ++i) {
        if (text[i] != '\\' || text[i + 1] != 'u') continue;
        bool hex = true;
        for (std::size_t k = 2; k < 6 && hex; ++k) hex = hex_digit(static_cast<unsigned char>(text[i + k])) >= 0;
        if (hex) return true;
    }
    return false;
}

std::optional<std::string> decode_unicode_escape(std::string_view text, std::string* error) {
    if (!charsets::is_valid_utf8(text)) {
        if (error) *error = "text is not valid UTF-8";
        return std::nullopt;
    }
    const std::u32string cps = code_points(text);
    std::string bytes;
    bytes.reserve(cps.size());
    // Each code point up to 0xFF becomes the byte of that value, so é (U+00E9) becomes byte E9 and
    // decodes back to é; the first larger code point fails, naming the run starting there.
    for (std::size_t i = 0; i < cps.size(); ++i) {
        if (cps[i] > 0xFF) {
            std::size_t end = i + 1;
            while (end < cps.size() && cps[end] > 0xFF) ++end;
            if (error) *error = latin1_error(cps, i, end);
            return std::nullopt;
        }
        bytes += static_cast<char>(cps[i]);
    }
    return decode_bytes(bytes, error);
}

ordered_json process_escape_sequences(const ordered_json& record, const EscapeFailure& on_failure) {
    ordered_json copy = record;
    repair_in_place(copy, on_failure);
    return copy;
}

void repair_escapes(ordered_json& record, const EscapeFailure& on_failure) {
    repair_in_place(record, on_failure);
}

Status replace_presale_in_dict(ordered_json& object) {
    return blank_top(object, false);
}

Status replace_presale_deep(ordered_json& object) {
    return blank_top(object, true);
}

}  // namespace record_cleaning

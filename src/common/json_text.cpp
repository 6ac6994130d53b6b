#include "common/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <string>

#include "common/charsets.h"
#include "common/text_rules.h"

namespace json_text {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned v) {
    out += "\\u";
    out += kHex[(v >> 12) & 0xF];
    out += kHex[(v >> 8) & 0xF];
    out += kHex[(v >> 4) & 0xF];
    out += kHex[v & 0xF];
}

void append_escaped(std::string& out, unsigned char c, bool ascii) {
    switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20 || (ascii && c == 0x7F)) append_u_escape(out, c);
            else out += static_cast<char>(c);
    }
}

// A JSON string as Python's json module writes it; ascii: ensure_ascii=True.
// Bytes that are not valid UTF-8 are left out, or with replace written as U+FFFD.
void write_string(std::string& out, std::string_view raw, bool ascii, bool replace = false) {
    std::string cleaned;
    std::string_view s = raw;
    if (!charsets::is_valid_utf8(raw)) {
        cleaned = replace ? charsets::replace_invalid_utf8(raw) : charsets::drop_invalid_utf8(raw);
        s = cleaned;
    }
    out += '"';
    if (!ascii) {
        // Everything but '"', '\\' and control characters goes out as it
        // is, so whole runs are copied at once.
        std::size_t run = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (c >= 0x20 && c != '"' && c != '\\') continue;
            out.append(s.data() + run, i - run);
            append_escaped(out, c, false);
            run = i + 1;
        }
        out.append(s.data() + run, s.size() - run);
        out += '"';
        return;
    }
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            append_escaped(out, c, true);
            continue;
        }
        // Valid UTF-8 from here on: a lead byte and its continuation bytes.
        const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        char32_t cp = c & (len == 2 ? 0x1Fu : len == 3 ? 0x0Fu : 0x07u);
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            append_u_escape(out, 0xD800 + (v >> 10));
            append_u_escape(out, 0xDC00 + (v & 0x3FF));
        } else {
            append_u_escape(out, cp);
        }
        i += len;
    }
    out += '"';
}

template <class Int>
void write_integer(std::string& out, Int v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void write_float(std::string& out, double x) {
    if (std::isnan(x)) out += "NaN";
    else if (std::isinf(x)) out += x < 0 ? "-Infinity" : "Infinity";
    else out += text_rules::float_repr(x);
}

struct Style {
    bool ascii;
    bool indent;               // false: one line with ", " and ": "
    std::string_view newline;
    bool shown = false;        // one line with "," and ":", U+FFFD for invalid UTF-8
};

void write_newline(std::string& out, const Style& style, int depth) {
    out += style.newline;
    out.append(static_cast<std::size_t>(depth) * 4, ' ');
}

void write_value(std::string& out, const ordered_json& v, const Style& style, int depth) {
    using t = ordered_json::value_t;
    switch (v.type()) {
        case t::null:
        case t::discarded:
            out += "null";
            return;
        case t::boolean:
            out += v.get<bool>() ? "true" : "false";
            return;
        case t::number_integer:
            write_integer(out, v.get<std::int64_t>());
            return;
        case t::number_unsigned:
            write_integer(out, v.get<std::uint64_t>());
            return;
        case t::number_float:
            write_float(out, v.get<double>());
            return;
        case t::string:
            write_string(out, v.get_ref<const std::string&>(), style.ascii, style.shown);
            return;
        case t::binary: {
            if (const auto* raw = raw_number_bytes(v)) {
                out.append(raw->begin(), raw->end());
                return;
            }
            // No counterpart in Python; written as the list of its byte values.
            ordered_json list = ordered_json::array();
            for (auto byte : v.get_binary()) list.push_back(byte);
            write_value(out, list, style, depth);
            return;
        }
        case t::array: {
            if (v.empty()) { out += "[]"; return; }
            out += '[';
            bool first = true;
            for (const auto& item : v) {
                if (!first) out += style.indent || style.shown ? "," : ", ";
                first = false;
                if (style.indent) write_newline(out, style, depth + 1);
                write_value(out, item, style, depth + 1);
            }
            if (style.indent) write_newline(out, style, depth);
            out += ']';
            return;
        }
        case t::object: {
            if (v.empty()) { out += "{}"; return; }
            out += '{';
            bool first = true;
            for (const auto& [key, item] : v.items()) {
                if (!first) out += style.indent || style.shown ? "," : ", ";
                first = false;
                if (style.indent) write_newline(out, style, depth + 1);
                write_string(out, key, style.ascii, style.shown);
                out += style.shown ? ":" : ": ";
                write_value(out, item, style, depth + 1);
            }
            if (style.indent) write_newline(out, style, depth);
            out += '}';
            return;
        }
    }
}

}  // namespace

// The subtype that marks a binary value as a number's text.
constexpr std::uint8_t kRawNumberSubtype = 0x4E;

ordered_json raw_number(std::string_view text) {
    return ordered_json::binary(ordered_json::binary_t::container_type(text.begin(), text.end()), kRawNumberSubtype);
}

const ordered_json::binary_t* raw_number_bytes(const ordered_json& value) {
    if (!value.is_binary()) return nullptr;
    const auto& bin = value.get_binary();
    return bin.has_subtype() && bin.subtype() == kRawNumberSubtype ? &bin : nullptr;
}

std::string_view platform_newline() {
#ifdef _WIN32
    return "\r\n";
#else
    return "\n";
#endif
}

std::string pretty(const ordered_json& value, std::string_view newline) {
    // One reservation near the size of the last text made on this thread
    // (goods files come one after another, of similar sizes).
    thread_local std::size_t last_size = 0;
    std::string out;
    out.reserve(std::min<std::size_t>(last_size + last_size / 4, std::size_t{4} << 20));
    write_value(out, value, Style{false, true, newline}, 0);
    last_size = out.size();
    return out;
}

std::string compact_ascii(const ordered_json& value) {
    std::string out;
    write_value(out, value, Style{true, false, {}}, 0);
    return out;
}

std::string shown(const ordered_json& value) {
    std::string out;
    write_value(out, value, Style{false, false, {}, true}, 0);
    return out;
}

}  // namespace json_text

#include "common/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <string>

#include "common/charsets.h"
#include "common/json_words.h"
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

// Appends the UTF-8 text as a JSON string's contents with only '"', '\\' and
// control characters escaped, whole plain runs copied at once. False (out
// then holds part of it) at the first byte that is not UTF-8.
bool append_utf8_contents(std::string& out, std::string_view s) {
    const char* const begin = s.data();
    const char* const end = begin + s.size();
    const char* p = begin;
    const char* run = p;
    while (p < end) {
        if (end - p >= 8) {
            const unsigned n = json_words::plain_bytes(json_words::specials_or_high(json_words::load(p)));
            p += n;
            if (n == 8) continue;
        }
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x80) {
            const std::size_t len = charsets::utf8_sequence_length(s, static_cast<std::size_t>(p - begin));
            if (len == 0) return false;
            p += len;
        } else if (c >= 0x20 && c != '"' && c != '\\') {
            ++p;
        } else {
            out.append(run, p);
            append_escaped(out, c, false);
            run = ++p;
        }
    }
    out.append(run, p);
    return true;
}

// A JSON string as Python's json module writes it; ascii: ensure_ascii=True.
// Bytes that are not valid UTF-8 are left out, or with replace written as U+FFFD.
void write_string(std::string& out, std::string_view raw, bool ascii, bool replace = false) {
    out += '"';
    if (!ascii) {
        const std::size_t mark = out.size();
        if (!append_utf8_contents(out, raw)) {
            out.resize(mark);
            append_utf8_contents(out, replace ? charsets::replace_invalid_utf8(raw) : charsets::drop_invalid_utf8(raw));
        }
        out += '"';
        return;
    }
    std::string cleaned;
    std::string_view s = raw;
    if (!charsets::is_valid_utf8(raw)) {
        cleaned = replace ? charsets::replace_invalid_utf8(raw) : charsets::drop_invalid_utf8(raw);
        s = cleaned;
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
    // With indent: "," and the newline followed by blanks for the deeper
    // levels, so that a comma, the line end and the indentation go out as
    // one piece.
    std::string_view lead;
};

// Before a member or element (comma: not the first of its container) or the
// closing bracket.
void write_break(std::string& out, const Style& style, int depth, bool comma) {
    const std::size_t width = static_cast<std::size_t>(depth) * 4;
    const std::size_t take = style.newline.size() + width;
    if (take < style.lead.size()) {
        out.append(style.lead.data() + (comma ? 0 : 1), take + (comma ? 1 : 0));
        return;
    }
    if (comma) out += ',';
    out += style.newline;
    out.append(width, ' ');
}

void write_value(std::string& out, const ordered_json& v, const Style& style, int depth);

// Before each member or element: the comma after the one before it, and with
// indent the line end and indentation of its level.
void begin_item(std::string& out, const Style& style, int depth, bool first) {
    if (style.indent) write_break(out, style, depth + 1, !first);
    else if (!first) out += style.shown ? "," : ", ";
}

// An array or object: brackets "[]" or "{}", each item written by write_item.
template <class Items, class WriteItem>
void write_container(std::string& out, const Items& items, const Style& style, int depth, std::string_view brackets,
                     WriteItem write_item) {
    if (items.empty()) {
        out += brackets;
        return;
    }
    out += brackets[0];
    bool first = true;
    for (const auto& item : items) {
        begin_item(out, style, depth, first);
        first = false;
        write_item(item);
    }
    if (style.indent) write_break(out, style, depth, false);
    out += brackets[1];
}

void write_value(std::string& out, const ordered_json& v, const Style& style, int depth) {
    using t = ordered_json::value_t;
    switch (v.type()) {
        case t::null:
        case t::discarded:
            out += "null";
            return;
        case t::boolean:
            out += *v.get_ptr<const ordered_json::boolean_t*>() ? "true" : "false";
            return;
        case t::number_integer:
            write_integer(out, *v.get_ptr<const ordered_json::number_integer_t*>());
            return;
        case t::number_unsigned:
            write_integer(out, *v.get_ptr<const ordered_json::number_unsigned_t*>());
            return;
        case t::number_float:
            write_float(out, *v.get_ptr<const ordered_json::number_float_t*>());
            return;
        case t::string:
            write_string(out, *v.get_ptr<const ordered_json::string_t*>(), style.ascii, style.shown);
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
        case t::array:
            write_container(out, *v.get_ptr<const ordered_json::array_t*>(), style, depth, "[]",
                            [&](const ordered_json& item) { write_value(out, item, style, depth + 1); });
            return;
        case t::object:
            write_container(out, *v.get_ptr<const ordered_json::object_t*>(), style, depth, "{}", [&](const auto& member) {
                write_string(out, member.first, style.ascii, style.shown);
                out += style.shown ? ":" : ": ";
                write_value(out, member.second, style, depth + 1);
            });
            return;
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

// Levels of indentation that go out in one piece with their line end; deeper
// ones are written in two.
constexpr std::size_t kLeadLevels = 64;

std::string pretty(const ordered_json& value, std::string_view newline) {
    // One reservation near the size of the last text made on this thread
    // (goods files come one after another, of similar sizes).
    thread_local std::size_t last_size = 0;
    std::string out;
    out.reserve(std::min<std::size_t>(last_size + last_size / 4, std::size_t{4} << 20));
    std::string lead(1, ',');
    lead.append(newline);
    lead.append(kLeadLevels * 4, ' ');
    write_value(out, value, Style{false, true, newline, false, lead}, 0);
    last_size = out.size();
    return out;
}

namespace {

// The readers' limit of nesting (json_record.cpp).
constexpr int kReleaseDepth = 1000;

void release_children(ordered_json& value, int depth) {
    if (auto* items = value.get_ptr<ordered_json::array_t*>()) {
        if (depth < kReleaseDepth)
            for (auto& item : *items)
                if (item.is_structured()) release_children(item, depth + 1);
        items->clear();
    } else if (auto* members = value.get_ptr<ordered_json::object_t*>()) {
        if (depth < kReleaseDepth)
            for (auto& member : *members)
                if (member.second.is_structured()) release_children(member.second, depth + 1);
        members->clear();
    }
}

}  // namespace

void release(ordered_json& value) {
    release_children(value, 0);
}

std::string compact_ascii(const ordered_json& value) {
    std::string out;
    write_value(out, value, Style{true, false, {}, false, {}}, 0);
    return out;
}

std::string shown(const ordered_json& value) {
    std::string out;
    write_value(out, value, Style{false, false, {}, true, {}}, 0);
    return out;
}

}  // namespace json_text

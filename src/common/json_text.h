#pragma once
// The JSON text forms the program writes, byte for byte.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

using ordered_json = nlohmann::ordered_json;

namespace json_text {

// The platform's text line end: CR LF on Windows, LF elsewhere.
std::string_view platform_newline();

// Files the program writes for itself and goods files: indent of four spaces,
// ": " after member names, non-ASCII characters as they are, only '"' and '\\'
// escaped with a backslash, control characters as \n \r \t \b \f or \u00xx,
// floats in their shortest round-trip form, no line end after the last line.
std::string pretty(const ordered_json& value, std::string_view newline = platform_newline());

// Compact form with ", " and ": " and every non-ASCII character as \uXXXX
// escapes (surrogate pairs above U+FFFF), as request bodies are written.
std::string compact_ascii(const ordered_json& value);

// A value as one line for messages and diagnostics, in the JSON library's
// compact form ("," and ":", non-ASCII as is), except that whatever is not
// UTF-8 (a record's lone surrogate) becomes U+FFFD and raw numbers are
// written as they stand. Safe for any value from outside, where the JSON
// library's own dump() throws on invalid UTF-8.
std::string shown(const ordered_json& value);

// A number kept as the text it came as, for what no JSON number type here
// holds exactly: whole numbers beyond 64 bits and numbers beyond the double
// range (1e400). Held as a binary value of its own subtype; pretty and
// compact_ascii write the text as it stands.
ordered_json raw_number(std::string_view text);
// The text of such a number, or nullptr for any other value.
const ordered_json::binary_t* raw_number_bytes(const ordered_json& value);

// Parses JSON text keeping member order; a later duplicate member replaces the
// value of the first. Fails on anything that is not one complete JSON value,
// on text that is not UTF-8, on a lone surrogate escape, on a number beyond
// the double range and beyond 1000 levels of nesting (deeper than Python's
// json.loads manages, and a stack that nothing walking the value outruns);
// a whole number beyond 64 bits becomes a double, as the JSON library has it.
std::optional<ordered_json> parse(std::string_view text);

// The reader for goods records and the replies that carry them: what parse
// gives (member order kept, a repeated member's value in the first one's
// place, at most 1000 levels), except that it keeps what parse refuses but a
// record may hold: a lone surrogate escape stays in its text in the
// three-byte form (which writers drop or replace), a whole number beyond 64
// bits and a number beyond the double range (1e400) become raw_number. The
// text must be valid UTF-8.
std::optional<ordered_json> parse_record(std::string_view utf8);

// Takes a value apart from its leaves up and leaves it an empty container
// (a scalar stays as it is). The JSON library's destructor walks a large
// value through a stack of moved values, which costs a record about as much
// as reading it; a value that is done with is better given here first.
// Nesting deeper than the readers allow is left to the destructor.
void release(ordered_json& value);

}  // namespace json_text

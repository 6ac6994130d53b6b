#pragma once
// Cleaning steps a writer may run on a goods record before it files it:
// escape repair of texts that came in with their escapes still written out,
// and blanking of presale texts.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_text.h"
#include "common/result.h"

namespace record_cleaning {

// True when the text holds a backslash, "u" and four hex digits (either case)
// in a row.
bool is_unicode_escape(std::string_view text);

// Reads the text again with its backslash escapes decoded, the way the
// program always has (each character taken as one byte, then \\ \' \" \a \b
// \f \n \r \t \v, octal \ooo, \xhh, \uXXXX, \UXXXXXXXX, \N{name}; a backslash
// before a line feed goes with it; any other backslash stays as written).
// Fails on a character above U+00FF, a backslash at the very end, a cut-short
// \x \u \U escape, a value above U+10FFFF, a malformed or unknown \N{...}.
// A surrogate value (\ud800) names no character UTF-8 can hold and is left out.
// On failure *error (when given) says why, in the wording users know from the
// program's output.
std::optional<std::string> decode_unicode_escape(std::string_view text, std::string* error = nullptr);

// Called with the reason for each text that could not be re-read.
using EscapeFailure = std::function<void(const std::string& error)>;

// A copy of the value in which every text, at any depth, is re-read with
// decode_unicode_escape; a text that cannot be re-read stays as it is. Member
// names, numbers, booleans and null are unchanged.
ordered_json process_escape_sequences(const ordered_json& record, const EscapeFailure& on_failure = {});
// The same in place, for a record that is not needed as it was.
void repair_escapes(ordered_json& record, const EscapeFailure& on_failure = {});

// Presale blanking, in place: every text member holding "预售" becomes "",
// objects held in members are blanked alike; arrays are left alone. Fails
// (changing nothing) when the value is not an object.
Status replace_presale_in_dict(ordered_json& object);

// As replace_presale_in_dict, and objects that are elements of a member's
// array are blanked the same deep way (arrays inside arrays are left alone).
Status replace_presale_deep(ordered_json& object);

}  // namespace record_cleaning

#pragma once
// Number and text rules whose results users see in goods files, list rows and
// labels; each follows the behaviour of the matching Python built-in exactly.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace text_rules {

// round(x, 2): correctly rounded on the binary value, exact ties to even.
double round2(double x);

// repr(float): the shortest text that reads back as the same double, with at
// least one decimal ("3.0", "100000.0", "0.05"), exponent form from 1e16 up and
// below 1e-4 ("1e+16", "1e-05"); "inf", "-inf", "nan".
std::string float_repr(double x);

// format(x, ".Nf"): fixed notation, correctly rounded on the binary value.
std::string fixed_text(double x, int decimals);

// int(text): optional blanks, optional sign, decimal digits, optional blanks.
// As Python: single underscores between digits are allowed, the digits may be
// any Unicode decimal digits ("４２" is 42), the blanks are " \t\n\v\f\r" and
// the non-ASCII white space of strip(); fails outside the int64 range.
std::optional<std::int64_t> parse_whole(std::string_view text);

// A whole number from a reply or record: integers as they are, other numbers cut
// toward zero, texts as parse_whole; anything else (bool, null, objects) fails.
std::optional<std::int64_t> whole_from_json(const nlohmann::ordered_json& value);

// a // b, rounding toward negative infinity. b must not be 0. INT64_MIN // -1
// (2^63) does not fit and gives INT64_MIN.
std::int64_t floor_div(std::int64_t a, std::int64_t b);

// str.strip(): removes Unicode white space at both ends of UTF-8 text.
std::string strip(std::string_view utf8);
// strip() of a text the caller gives up, without a copy when neither end is
// white space (a goods file that starts and ends with its JSON brackets).
std::string strip_owned(std::string utf8);

// str.splitlines(): splits on \n, \r\n, \r and the other Unicode line
// boundaries; the line ends are not kept; no empty last line for a final break.
std::vector<std::string> splitlines(std::string_view utf8);

// Text-mode line ends: CR LF and a lone CR each become LF.
std::string universal_newlines(std::string_view text);

// Number of code points of UTF-8 text, and its first n code points (s[:n]).
std::size_t code_point_count(std::string_view utf8);
std::string cut_code_points(std::string_view utf8, std::size_t n);

}  // namespace text_rules

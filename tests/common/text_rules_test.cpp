// Expected values come from Python 3.11 (round, repr, int, str.strip,
// str.splitlines), which the rules reproduce.
#include "common/text_rules.h"

#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using text_rules::float_repr;
using text_rules::parse_whole;
using text_rules::round2;
using text_rules::whole_from_json;

// One input and the value Python's round(x, 2) returns for it.
struct RoundCase {
    double in;
    double out;
};

// Most cases sit on apparent ties. The result follows the double's exact binary value, and only
// exact ties such as 0.125 go to the even digit; 1e-300 and 5e-324 round to zero and large values
// come back unchanged.
TEST(Round2, MatchesPythonRound) {
    const RoundCase cases[] = {
        {2.675, 2.67},       // binary value below the tie
        {0.125, 0.12},       // exact tie: to even
        {0.375, 0.38},       // exact tie: to even
        {-0.125, -0.12},
        {-2.675, -2.67},
        {1.005, 1.0},
        {2.5, 2.5},
        {0.005, 0.01},
        {0.015, 0.01},
        {0.025, 0.03},
        {0.285, 0.28},
        {1.115, 1.11},
        {8.345, 8.35},
        {-1.455, -1.46},
        {1234.5678, 1234.57},
        {123456789.125, 123456789.12},
        {1e300, 1e300},
        {1e-300, 0.0},
        {5e-324, 0.0},
        {4503599627370498.0, 4503599627370498.0},
        {0.0, 0.0},
    };
    // A mismatch is labelled with the input in its repr form.
    for (const auto& c : cases) EXPECT_EQ(round2(c.in), c.out) << float_repr(c.in);
}

TEST(Round2, KeepsSignOfZeroAndNonFinite) {
    // -0.001 rounds to a zero that keeps its negative sign yet still compares equal to 0.0.
    EXPECT_TRUE(std::signbit(round2(-0.001)));
    EXPECT_EQ(round2(-0.001), 0.0);
    EXPECT_TRUE(std::signbit(round2(-0.0)));
    EXPECT_EQ(round2(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(round2(std::nan(""))));
}

TEST(Round2, IgnoresLocale) {
    // A locale with a decimal comma must not matter (when one is installed).
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = old ? old : "C";
    // Tries a German locale and then a French one, both with a decimal comma; when neither is
    // installed the test runs in the locale it found.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
    EXPECT_EQ(round2(2.675), 2.67);
    EXPECT_EQ(float_repr(2.5), "2.5");
    std::setlocale(LC_NUMERIC, saved.c_str());
}

struct ReprCase {
    double in;
    const char* out;
};

// Like repr, float_repr writes the shortest digits that read back to the same double and adds ".0"
// to whole numbers. It uses exponent form from 1e16 upward and below 1e-4, with at least two
// exponent digits.
TEST(FloatRepr, MatchesPythonRepr) {
    const ReprCase cases[] = {
        {1.0, "1.0"},
        {0.1, "0.1"},
        {3.0, "3.0"},
        {100000.0, "100000.0"},
        {-1.5, "-1.5"},
        {0.05, "0.05"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.3, "0.3"},
        {2.0 / 3.0, "0.6666666666666666"},
        {12345.678, "12345.678"},
        {1e16, "1e+16"},
        {1e-5, "1e-05"},
        {1.5e-05, "1.5e-05"},
        {-1e-7, "-1e-07"},
        {0.0001, "0.0001"},
        {0.00012345, "0.00012345"},
        {9999999999999998.0, "9999999999999998.0"},
        {999999999999999.9, "999999999999999.9"},
        {1e15, "1000000000000000.0"},
        {1.2345e16, "1.2345e+16"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {1e22, "1e+22"},
        {1e100, "1e+100"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {2.2250738585072014e-308, "2.2250738585072014e-308"},
        {5e-324, "5e-324"},
    };
    for (const auto& c : cases) EXPECT_EQ(float_repr(c.in), c.out);
}

TEST(FloatRepr, NonFinite) {
    // Non-finite values take Python's lowercase names, unlike the NaN and Infinity written by the
    // JSON writer.
    EXPECT_EQ(float_repr(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(float_repr(-std::numeric_limits<double>::infinity()), "-inf");
    EXPECT_EQ(float_repr(std::nan("")), "nan");
}

struct WholeCase {
    const char* in;
    std::optional<std::int64_t> out;
};

TEST(ParseWhole, MatchesPythonInt) {
    // As in Python's int, the text is stripped and may take one sign, underscores only singly
    // between digits, and any Unicode decimal digits. Anything else, or a value outside int64,
    // gives nullopt.
    const WholeCase cases[] = {
        {"42", 42},
        {" 42 ", 42},                        // money text with blanks
        {"\t\n 42\r\n", 42},
        {"+7", 7},
        {"-7", -7},
        {"007", 7},
        {"-0", 0},
        {"1_000", 1000},
        {"1_0_0", 100},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"\u3000" "12" "\u00a0", 12},        // ideographic and no-break space
        {"\v5\f", 5},
        {"5\u0085", 5},
        {"\x1c" "5", std::nullopt},          // white space to strip(), not to int()
        {"\x1c" "5\u3000", std::nullopt},
        {"\uff14\uff12", 42},                // full-width digits, as Python's int()
        {"\u0661\u0662", 12},                // Arabic-Indic digits
        {"12.5", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"abc", std::nullopt},
        {"1 2", std::nullopt},
        {"+", std::nullopt},
        {"- 1", std::nullopt},
        {"+-1", std::nullopt},
        {"_1", std::nullopt},
        {"1_", std::nullopt},
        {"1__0", std::nullopt},
        {"+_1", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
        {"\u200b" "1", std::nullopt},        // zero width space is not white space
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"\xff" "1", std::nullopt},          // not UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(parse_whole(c.in), c.out) << c.in;
    // The length 2 keeps the embedded null, which is neither a digit nor white space, so the parse
    // fails.
    EXPECT_EQ(parse_whole(std::string("1\0", 2)), std::nullopt);
}

TEST(WholeFromJson, NumbersTextsAndOthers) {
    using J = nlohmann::ordered_json;
    EXPECT_EQ(whole_from_json(J(42)), 42);
    EXPECT_EQ(whole_from_json(J(-42)), -42);
    // Integers pass when they fit in int64, and an unsigned 2^63 does not.
    EXPECT_EQ(whole_from_json(J(std::uint64_t{9223372036854775807u})), INT64_MAX);
    EXPECT_EQ(whole_from_json(J(std::uint64_t{9223372036854775808u})), std::nullopt);
    EXPECT_EQ(whole_from_json(J(1234.9)), 1234);      // money: cut toward zero
    EXPECT_EQ(whole_from_json(J(-1234.9)), -1234);
    EXPECT_EQ(whole_from_json(J(0.99)), 0);
    EXPECT_EQ(whole_from_json(J(1e18)), 1000000000000000000);
    // -2^63 as a double fits int64 exactly, while 2^63, one above INT64_MAX, does not, and neither
    // do 1e300, NaN or infinity.
    EXPECT_EQ(whole_from_json(J(-9223372036854775808.0)), INT64_MIN);
    EXPECT_EQ(whole_from_json(J(9223372036854775808.0)), std::nullopt);
    EXPECT_EQ(whole_from_json(J(1e300)), std::nullopt);
    EXPECT_EQ(whole_from_json(J(std::nan(""))), std::nullopt);
    EXPECT_EQ(whole_from_json(J(std::numeric_limits<double>::infinity())), std::nullopt);
    // Strings go through parse_whole, so blanks around the digits pass and a decimal point does
    // not. Booleans, null and containers give nullopt.
    EXPECT_EQ(whole_from_json(J(" 42 ")), 42);
    EXPECT_EQ(whole_from_json(J("12.5")), std::nullopt);
    EXPECT_EQ(whole_from_json(J("")), std::nullopt);
    EXPECT_EQ(whole_from_json(J(true)), std::nullopt);
    EXPECT_EQ(whole_from_json(J(nullptr)), std::nullopt);
    EXPECT_EQ(whole_from_json(J::array({1})), std::nullopt);
    EXPECT_EQ(whole_from_json(J::object()), std::nullopt);
    // Parsed numbers take the same ways.
    EXPECT_EQ(whole_from_json(J::parse("1234.9")), 1234);
    EXPECT_EQ(whole_from_json(J::parse("18446744073709551615")), std::nullopt);
}

// floor_div matches Python's //, unlike C++ division, which cuts toward zero: -7 / 2 is -3.5,
// which gives -3 in C++ and -4 here.
TEST(FloorDiv, RoundsTowardNegativeInfinity) {
    EXPECT_EQ(text_rules::floor_div(7, 2), 3);
    EXPECT_EQ(text_rules::floor_div(-7, 2), -4);
    EXPECT_EQ(text_rules::floor_div(7, -2), -4);
    EXPECT_EQ(text_rules::floor_div(-7, -2), 3);
    EXPECT_EQ(text_rules::floor_div(6, 3), 2);
    EXPECT_EQ(text_rules::floor_div(-6, 3), -2);
    EXPECT_EQ(text_rules::floor_div(0, -5), 0);
    EXPECT_EQ(text_rules::floor_div(-1, 100), -1);
    EXPECT_EQ(text_rules::floor_div(INT64_MIN, 1), INT64_MIN);
    EXPECT_EQ(text_rules::floor_div(INT64_MIN, 2), INT64_MIN / 2);
    // INT64_MAX / -1 is exact, while INT64_MIN / -1 would be 2^63.
    EXPECT_EQ(text_rules::floor_div(INT64_MAX, -1), -INT64_MAX);
    EXPECT_EQ(text_rules::floor_div(INT64_MIN, -1), INT64_MIN);   // 2^63 wraps
}

struct StripCase {
    const char* in;
    const char* out;
};

// strip removes what Python's str.strip treats as white space: ASCII blanks, the separators 0x1c
// to 0x1f and the Unicode spaces. Bytes that are not UTF-8 remain, and so do non-spaces such as
// the zero width space.
TEST(Strip, UnicodeWhiteSpace) {
    const StripCase cases[] = {
        {"", ""},
        {"   ", ""},
        {"  a b  ", "a b"},
        {"\t\n\v\f\r x \r\n", "x"},
        {"\x1c\x1d\x1e\x1fx\x1f", "x"},
        {"\u3000\u4e2d\u6587\u3000", "\u4e2d\u6587"},
        {"\u00a0\u0085\u1680x\u2000\u200a\u2028\u2029\u202f\u205f", "x"},
        {"\u200bx\u200b", "\u200bx\u200b"},     // zero width space stays
        {"\ufeffx", "\ufeffx"},                 // so does the BOM
        {"\u180ex", "\u180ex"},                 // not white space since Unicode 6.3
        {" \xff ", "\xff"},                     // bytes that are not UTF-8 stay
        {"a\u3000b", "a\u3000b"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_rules::strip(c.in), c.out) << c.in;
}

struct LinesCase {
    const char* in;
    std::vector<std::string> out;
};

// As in Python, a line end closes a line rather than opening one, so a final end adds no empty
// line. "\r\n" counts as one end, while "\r\r\n" counts as two and leaves an empty line between
// them.
TEST(Splitlines, PythonLineBoundaries) {
    const LinesCase cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"\n", {""}},
        {"a\n", {"a"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"a\n\r", {"a", ""}},
        {"a\vb\fc\x1c" "d\x1d" "e\x1e" "f", {"a", "b", "c", "d", "e", "f"}},
        {"a\x1f" "b", {"a\x1f" "b"}},            // unit separator is no line boundary
        {"\u4e00\u0085\u4e8c\u2028\u4e09\u2029", {"\u4e00", "\u4e8c", "\u4e09"}},
        {"a\u2027b", {"a\u2027b"}},
        {"  x  \n", {"  x  "}},
    };
    for (const auto& c : cases) EXPECT_EQ(text_rules::splitlines(c.in), c.out) << c.in;
}

TEST(CodePoints, CountAndCut) {
    // These 1 + 3 + 4 + 1 bytes hold four code points, so cutting to 3 keeps the emoji whole and
    // any count of 4 or more returns the text unchanged.
    const std::string text = "a\u4e2d\U0001F600b";   // 1 + 3 + 4 + 1 bytes
    EXPECT_EQ(text_rules::code_point_count(text), 4u);
    EXPECT_EQ(text_rules::code_point_count(""), 0u);
    EXPECT_EQ(text_rules::cut_code_points(text, 0), "");
    EXPECT_EQ(text_rules::cut_code_points(text, 2), "a\u4e2d");
    EXPECT_EQ(text_rules::cut_code_points(text, 3), "a\u4e2d\U0001F600");
    EXPECT_EQ(text_rules::cut_code_points(text, 4), text);
    EXPECT_EQ(text_rules::cut_code_points(text, 100), text);
    // A byte that is not UTF-8 counts as one and is never split from nothing.
    EXPECT_EQ(text_rules::code_point_count("a\xe4\xb8"), 3u);
    EXPECT_EQ(text_rules::cut_code_points("\xe4\xb8\xad\xff" "z", 2), "\xe4\xb8\xad\xff");
}

}  // namespace

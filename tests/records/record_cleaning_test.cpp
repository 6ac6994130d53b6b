// Expected re-reads are what Python 3.11 gives for
// text.encode("latin-1").decode("unicode_escape").
#include "records/record_cleaning.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;
using record_cleaning::decode_unicode_escape;

// A plain search for backslash, 'u' and four hex digits of either case; an escaped backslash
// before it still counts, as do extra digits after, while \U and short or non-hex runs do not.
TEST(UnicodeEscape, Test) {
    const struct {
        std::string text;
        bool escape;
    } cases[] = {
        {R"(\u8fde)", true},   {R"(ab\u8FDEcd)", true}, {R"(\\u1234)", true}, {R"(\u12345)", true},
        {R"(\u8fd)", false},   {R"(\u12g4)", false},    {R"(\U00008fde)", false}, {"u1234", false},
        {R"(\x41\n)", false},  {"", false},             {R"(\)", false},
    };
    for (const auto& c : cases) EXPECT_EQ(record_cleaning::is_unicode_escape(c.text), c.escape) << c.text;
}

// Each input character is taken as one Latin-1 byte, so "\xe4\xb8\xad" gives three characters
// rather than one UTF-8 character. Octal takes at most three digits, so "\1011" is "A" then "1",
// and "\777" is 511, U+01FF. \N{} names match in any case, except the CJK form, which needs upper
// case. Any character above U+00FF in the input makes the whole call fail.
TEST(UnicodeEscape, DecodesLikeTheUnicodeEscapeCodec) {
    const struct {
        std::string in;
        std::optional<std::string> out;
    } cases[] = {
        {R"(\u8fde\u8863\u88d9)", "连衣裙"},
        {R"(a\nb\\c)", "a\nb\\c"},
        {R"(\'\"\a\b\f\r\t\v)", "'\"\a\b\f\r\t\v"},
        {"line\\\nend", "lineend"},
        {R"(\x41\xe9\u00E9)", "Aéé"},
        {R"(\xe4\xb8\xad)", "\u00e4\u00b8\u00ad"},   // bytes escaped one by one stay single characters
        {R"(\101\1011\0\777)", "AA1\0\u01ff"s},
        {R"(\U0001F600\U0010ffff)", "\U0001F600\U0010FFFF"},
        {R"(\N{LATIN SMALL LETTER A}\N{latin capital letter b}\N{BEL})", "aB\a"},
        {R"(\N{CJK UNIFIED IDEOGRAPH-4E2D})", "\u4e2d"},
        {R"(\q\8\ )", R"(\q\8\ )"},   // unknown escapes keep their backslash
        {"caf\u00e9 \u00ff", "caf\u00e9 \u00ff"},          // U+00E9 and U+00FF are one byte each
        {R"(\ud800x)", "x"},                               // a lone surrogate has no UTF-8 form
        // Failures.
        {R"(abc\)", std::nullopt},
        {R"(\x4)", std::nullopt},
        {R"(\x4g)", std::nullopt},
        {R"(\u12)", std::nullopt},
        {R"(\U0010FFF)", std::nullopt},
        {R"(\U00110000)", std::nullopt},
        {R"(\N{NO SUCH CHARACTER NAME})", std::nullopt},
        {R"(\N{})", std::nullopt},
        {R"(\N{cjk unified ideograph-4e2d})", std::nullopt},
        {R"(\N{LATIN SMALL LETTER A)", std::nullopt},
        {R"(\Nx)", std::nullopt},
        {R"(中文\u4e2d)", std::nullopt},
        {R"(\u4e2d 😀)", std::nullopt},
    };
    // The out-of-range escapes give nullopt rather than throwing.
    for (const auto& c : cases) EXPECT_EQ(decode_unicode_escape(c.in), c.out) << c.in;
}

TEST(UnicodeEscape, FailureSaysWhyAsPythonDoes) {
    const struct {
        std::string in;
        std::string error;
    } cases[] = {
        {R"(abc\)", R"('unicodeescape' codec can't decode byte 0x5c in position 3: \ at end of string)"},
        {R"(x\u12g4)", R"('unicodeescape' codec can't decode bytes in position 1-4: truncated \uXXXX escape)"},
        {R"(\N{foo})", R"('unicodeescape' codec can't decode bytes in position 0-6: unknown Unicode character name)"},
        {R"(\U00110000)", R"('unicodeescape' codec can't decode bytes in position 0-9: illegal Unicode character)"},
        {"a中文b", "'latin-1' codec can't encode characters in position 1-2: ordinal not in range(256)"},
        {"\U0001F600", R"('latin-1' codec can't encode character '\U0001f600' in position 0: ordinal not in range(256))"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(decode_unicode_escape(c.in, &error)) << c.in;
        EXPECT_EQ(error, c.error);
    }
}

// Strings are decoded at every depth, inside both arrays and objects, but keys, numbers, booleans
// and null are not. A string that fails to decode is kept as it was, and its error goes to the
// callback; errors arrive in document order, "desc" (not Latin-1) before "trail" (backslash at the
// end).
TEST(EscapeRepair, EveryTextAtEveryDepthAndNothingElse) {
    const ordered_json record = ordered_json::parse(R"({
        "title": "\\u8fde\\u8863\\u88d9",
        "desc": "中文 \\n stays",
        "list": ["a\\nb", ["c\\\\d", {"k\\n": "e\\tf"}]],
        "n": 1.5, "b": true, "z": null,
        "trail": "x\\"
    })");
    std::vector<std::string> failures;
    const ordered_json repaired =
        record_cleaning::process_escape_sequences(record, [&](const std::string& e) { failures.push_back(e); });

    const ordered_json expected = ordered_json::parse(R"({
        "title": "连衣裙",
        "desc": "中文 \\n stays",
        "list": ["a\nb", ["c\\d", {"k\\n": "e\tf"}]],
        "n": 1.5, "b": true, "z": null,
        "trail": "x\\"
    })");
    EXPECT_EQ(repaired.dump(), expected.dump());
    EXPECT_EQ(record["title"], "\\u8fde\\u8863\\u88d9");   // the argument is left alone
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_NE(failures[0].find("'latin-1' codec"), std::string::npos);
    EXPECT_NE(failures[1].find("\\ at end of string"), std::string::npos);

    // A bare string is also accepted, and the callback can be left out.
    EXPECT_EQ(record_cleaning::process_escape_sequences("\\u4e2d"), "中");
}

// Values holding "预售" anywhere in the text are set to "". The dict variant reaches nested objects
// but not arrays. The deep variant also reaches objects held in arrays, even behind another
// object, but not strings held directly in an array nor objects in an array inside an array.
TEST(PresaleBlanking, ObjectsOnlyOrAlsoObjectsInArrays) {
    const ordered_json record = ordered_json::parse(R"({
        "a": "限时预售商品", "b": "普通",
        "c": {"d": "含预售", "e": 1},
        "arr": ["预售", {"f": "预售"}, [{"g": "预售"}], {"h": [{"i": "预售"}]}],
        "n": null
    })");

    // Both functions change their argument in place, so each gets its own copy.
    ordered_json shallow = record;
    ASSERT_TRUE(record_cleaning::replace_presale_in_dict(shallow));
    ordered_json want = record;
    want["a"] = "";
    want["c"]["d"] = "";
    EXPECT_EQ(shallow.dump(), want.dump());

    ordered_json deep = record;
    ASSERT_TRUE(record_cleaning::replace_presale_deep(deep));
    want["arr"][1]["f"] = "";
    want["arr"][3]["h"][0]["i"] = "";
    EXPECT_EQ(deep.dump(), want.dump());   // "预售" and arr[2][0].g stay
}

// Anything but an object at the top returns false and is left unchanged by either variant.
TEST(PresaleBlanking, AnythingButAnObjectFails) {
    for (const char* text : {R"(["预售"])", R"("预售")", "null"}) {
        ordered_json value = ordered_json::parse(text);
        const ordered_json before = value;
        EXPECT_FALSE(record_cleaning::replace_presale_in_dict(value)) << text;
        EXPECT_FALSE(record_cleaning::replace_presale_deep(value)) << text;
        EXPECT_EQ(value, before);
    }
}

}  // namespace

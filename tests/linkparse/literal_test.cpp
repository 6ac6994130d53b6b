// The reader of the parse back end's literal notation.
#include <gtest/gtest.h>

#include <string>

#include "colliding_names.h"
#include "linkparse/py_literal.h"

namespace {

// Each case pairs a literal text with what it must read as. ReadsEveryForm compares the result
// with the parsed JSON. KeepsNumbersBeyondDoublesAndLongsExactly compares the result's compact
// ASCII text with the string.
struct Good {
    const char* text;
    const char* json;
};

// The cases show the reader's rules. Tuples become arrays. A parenthesised single value is the
// value itself, so "(7)" gives 7 while "(4,)" gives [4]. Trailing commas are allowed and adjacent
// string literals are joined. Non-string keys become their JSON text. A repeated key keeps its
// first position but its last value, so {'k': 1, 'k': 2, 'j': 3} gives {"k":2,"j":3}.
TEST(PyLiteral, ReadsEveryForm) {
    const Good cases[] = {
        {"{'a': 1, \"b\": [1, 2.5, -3], 'c': (4,), 'd': ()}", R"({"a":1,"b":[1,2.5,-3],"c":[4],"d":[]})"},
        {"[True, False, None]", "[true,false,null]"},
        {"(1, 2,)", "[1,2]"},
        {"(7)", "7"},
        {"{'x': [1, 2,], 'y': {'z': 1,},}", R"({"x":[1,2],"y":{"z":1}})"},
        {"'''three\n'quoted' ''' \"\"\"and \"more\\\"\"\"\"", R"("three\n'quoted' and \"more\"")"},
        {"'ab' \"cd\"\n 'ef'", R"("abcdef")"},
        {R"('\\ \' \" \n \t \x41 \u4e2d \U0001F600 \101 \q \N{LATIN SMALL LETTER A}')",
         "\"\\\\ ' \\\" \\n \\t A 中 😀 A \\\\q a\""},
        {R"('\ud83d\ude00')", "\"😀\""},
        {"'中文 text'", "\"中文 text\""},
        {"{1: 'one', 2.5: 'x', True: 't', None: 'n'}", R"({"1":"one","2.5":"x","true":"t","null":"n"})"},
        {"{'k': 1, 'k': 2, 'j': 3}", R"({"k":2,"j":3})"},
        {"  \n{'a': +1e3, 'b': .5, 'c': 5., 'd': 18446744073709551615, 'e': -9223372036854775808}\n ",
         R"({"a":1000.0,"b":0.5,"c":5.0,"d":18446744073709551615,"e":-9223372036854775808})"},
        {"{}", "{}"},
    };
    for (const Good& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = py_literal::read(c.text);
        ASSERT_TRUE(v.ok()) << v.error();
        EXPECT_EQ(*v, ordered_json::parse(c.json));
    }
}

// Numbers no double or 64-bit integer holds keep their text exactly, in the
// form JSON writes it, as the record reader keeps them.
TEST(PyLiteral, KeepsNumbersBeyondDoublesAndLongsExactly) {
    // The read drops a leading plus and leading zeros and completes a bare fraction or exponent,
    // so "+.5e999" gives "0.5e999" and "5.e999" gives "5.0e999". "007" is still refused below. A
    // number that fits a double stays a double: 1e-400 underflows to 0.0, and the largest double
    // prints with "e+308".
    const Good cases[] = {
        {"123456789012345678901234567890", "123456789012345678901234567890"},
        {"-18446744073709551616", "-18446744073709551616"},
        {"+99999999999999999999", "99999999999999999999"},
        {"1e400", "1e400"},
        {"-1E+400", "-1E+400"},
        {"+.5e999", "0.5e999"},
        {"5.e999", "5.0e999"},
        {"00012.5e400", "12.5e400"},
        {"{'id': 123456789012345678901234567890, 'p': [1e400]}", R"({"id": 123456789012345678901234567890, "p": [1e400]})"},
        {"{123456789012345678901234567890: 'k'}", R"({"123456789012345678901234567890": "k"})"},
        // Still doubles: the nearest one, or 0.0 below the smallest.
        {"1e-400", "0.0"},
        {"1.7976931348623157e308", "1.7976931348623157e+308"},
    };
    for (const Good& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = py_literal::read(c.text);
        ASSERT_TRUE(v.ok()) << v.error();
        // Objects are written with ", " and ": " between their parts, so the expected object texts
        // carry those spaces.
        EXPECT_EQ(json_text::compact_ascii(*v), c.json);
    }
}

// Members stay in the order they were read (z, a, m), not sorted by name.
TEST(PyLiteral, KeepsMemberOrder) {
    auto v = py_literal::read("{'z': 1, 'a': 2, 'm': 3}");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v->dump(), R"({"z":1,"a":2,"m":3})");
}

// Refused inputs include blank text, names, calls and arithmetic. Also refused: unclosed or
// doubled brackets, missing commas or values, and "(,)". Lists or objects as keys, sets, two
// literals in a row and trailing text are refused too. So are a raw newline in a single-quoted
// string, a short \x escape and an unknown \N name, as well as hex, underscores, leading zeros and
// a bare exponent.
TEST(PyLiteral, RefusesWhatIsNotOneLiteral) {
    const char* bad[] = {
        "", "   ", "abc", "__import__('os').system('x')", "{'a': 1", "[1, 2", "[1 2]", "{'a' 1}", "{'a': }",
        "'unterminated", "'line\nbreak'", "1 + 2", "[1,,2]", "(,)", "{[1]: 2}", "{{}: 1}", "{'a': 1} {'b': 2}",
        "'\\x4'", "'\\N{NO SUCH NAME AT ALL}'", "'\\", "Truex", "0x10", "1_000", "007", "1e", "{1, 2}", "f(1)",
        "[1,]]", "None None", "'abc'd",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(py_literal::read(text).ok());
    }
}

TEST(PyLiteral, NestingAndSizeAreBounded) {
    // 100000 open brackets must end in an error, not recursion until the stack runs out. The
    // 50-deep case must pass, so the default depth limit lies between 50 and 100000.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_FALSE(py_literal::read(deep).ok());   // no stack overflow
    const std::string fine = std::string(50, '[') + std::string(50, ']');
    EXPECT_TRUE(py_literal::read(fine).ok());
    py_literal::Limits small;
    small.max_bytes = 10;
    // The literal is 15 bytes long, over max_bytes of 10.
    EXPECT_FALSE(py_literal::read("'0123456789abc'", small).ok());
    small.max_depth = 2;
    small.max_bytes = 100;
    // Three levels of nesting exceed max_depth 2, even though the text is well under 100 bytes.
    EXPECT_FALSE(py_literal::read("[[[1]]]", small).ok());
}


// Wide objects are read in time linear in their size, whatever their names:
// four times the members take about four times as long, and names that
// share one value of the standard string hash no longer than others.
TEST(PyLiteral, WideObjectsAreReadInLinearTime) {
    // Builds "{'name': 0, 'name2': 1, ..., }" with a trailing comma, which the reader accepts.
    const auto object_of = [](const std::vector<std::string>& names) {
        std::string text = "{";
        for (std::size_t i = 0; i < names.size(); ++i) text += "'" + names[i] + "': " + std::to_string(i) + ", ";
        return text + "}";
    };
    const auto read = [](const std::string& text, std::size_t members) {
        const auto v = py_literal::read(text);
        ASSERT_TRUE(v.ok()) << v.error();
        ASSERT_EQ(v->size(), members);
    };
    const std::string narrow = object_of(colliding::ordinary_names(3000));
    const std::string wide = object_of(colliding::ordinary_names(12000));
    const double t_narrow = colliding::best_seconds([&] { read(narrow, 3000); });
    const double t_wide = colliding::best_seconds([&] { read(wide, 12000); });
    // Four times the members may take up to eight times as long, plus 0.02 s to absorb timer noise
    // on short runs.
    EXPECT_LT(t_wide, 8 * t_narrow + 0.02) << t_wide << " s against " << t_narrow << " s";

    // The colliding names only share a hash value under that hash, so the remaining checks run
    // only when it is in use.
    if (!colliding::standard_hash_is_murmur()) return;
    const auto hostile = colliding::names(3000);
    const std::string bad = object_of(hostile);
    const double t_bad = colliding::best_seconds([&] { read(bad, 3000); });
    EXPECT_LT(t_bad, 3 * t_narrow + 0.02) << t_bad << " s against " << t_narrow << " s";
    // Appends one more member under the eighth colliding name. The size stays 3000 and the member
    // reads "again", so a repeat is still found among names sharing a hash and replaced.
    const auto again = py_literal::read(bad.substr(0, bad.size() - 1) + "'" + hostile[7] + "': 'again'}");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ((*again)[hostile[7]], "again");
    EXPECT_EQ(again->size(), 3000u);
}

}  // namespace

// The reader of the parse back end's literal notation.
#include <gtest/gtest.h>

#include <string>

#include "linkparse/py_literal.h"

namespace {

struct Good {
    const char* text;
    const char* json;
};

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

TEST(PyLiteral, KeepsMemberOrder) {
    auto v = py_literal::read("{'z': 1, 'a': 2, 'm': 3}");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v->dump(), R"({"z":1,"a":2,"m":3})");
}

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
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_FALSE(py_literal::read(deep).ok());   // no stack overflow
    const std::string fine = std::string(50, '[') + std::string(50, ']');
    EXPECT_TRUE(py_literal::read(fine).ok());
    py_literal::Limits small;
    small.max_bytes = 10;
    EXPECT_FALSE(py_literal::read("'0123456789abc'", small).ok());
    small.max_depth = 2;
    small.max_bytes = 100;
    EXPECT_FALSE(py_literal::read("[[[1]]]", small).ok());
}

}  // namespace

// Expected texts are what Python 3.11's json.dumps writes for the same values.
#include "common/json_text.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <string>

#include <gtest/gtest.h>

#include "colliding_names.h"

namespace {

// Members are added in a fixed order that ordered_json keeps, and the expected text depends on
// that order.
ordered_json sample_record() {
    ordered_json rec = ordered_json::object();
    // Only the quote, the backslash and bytes below 0x20 are escaped. DEL, the slash and non-ASCII
    // characters go out raw, as kSamplePrettyCrLf shows.
    rec["\u540d\u79f0"] = "\u4e2d\u6587\t\n\r\b\f\x01\x1f\x7f\"\\/\u00e9";
    rec["f"] = ordered_json::array({1.0, 0.1, 1e16, 1e-5});
    // The extremes of both integer kinds must print in full, 18446744073709551615 included, with
    // no detour through double.
    rec["i"] = ordered_json::array({0, -1, std::numeric_limits<std::int64_t>::max(),
                                    std::numeric_limits<std::int64_t>::min(),
                                    std::numeric_limits<std::uint64_t>::max()});
    rec["e"] = ordered_json::object();
    rec["e"]["a"] = ordered_json::object();
    rec["e"]["b"] = ordered_json::array();
    rec["e"]["c"] = ordered_json::array({ordered_json::object()});
    rec["t"] = true;
    rec["n"] = nullptr;
    // Non-finite doubles are written as NaN, Infinity and -Infinity.
    rec["nan"] = ordered_json::array({std::nan(""), std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity()});
    return rec;
}

// json.dumps(rec, ensure_ascii=False, indent=4) with "\n" turned into "\r\n".
const std::string kSamplePrettyCrLf =
    "{\r\n"
    "    \"\u540d\u79f0\": \"\u4e2d\u6587\\t\\n\\r\\b\\f\\u0001\\u001f\x7f\\\"\\\\/\u00e9\",\r\n"
    "    \"f\": [\r\n"
    "        1.0,\r\n"
    "        0.1,\r\n"
    "        1e+16,\r\n"
    "        1e-05\r\n"
    "    ],\r\n"
    "    \"i\": [\r\n"
    "        0,\r\n"
    "        -1,\r\n"
    "        9223372036854775807,\r\n"
    "        -9223372036854775808,\r\n"
    "        18446744073709551615\r\n"
    "    ],\r\n"
    "    \"e\": {\r\n"
    "        \"a\": {},\r\n"
    "        \"b\": [],\r\n"
    "        \"c\": [\r\n"
    "            {}\r\n"
    "        ]\r\n"
    "    },\r\n"
    "    \"t\": true,\r\n"
    "    \"n\": null,\r\n"
    "    \"nan\": [\r\n"
    "        NaN,\r\n"
    "        Infinity,\r\n"
    "        -Infinity\r\n"
    "    ]\r\n"
    "}";

TEST(JsonPretty, RecordWithCrLf) {
    EXPECT_EQ(json_text::pretty(sample_record(), "\r\n"), kSamplePrettyCrLf);
}

TEST(JsonPretty, DefaultNewlineIsThePlatforms) {
    std::string expected = kSamplePrettyCrLf;
    // On a "\n" platform every "\r\n" in the expected text is replaced, and the loop searches from
    // the start again after each replacement.
    if (json_text::platform_newline() == "\n") {
        for (std::size_t at; (at = expected.find("\r\n")) != std::string::npos;) expected.replace(at, 2, "\n");
    }
    EXPECT_EQ(json_text::pretty(sample_record()), expected);
#ifdef _WIN32
    EXPECT_EQ(json_text::platform_newline(), "\r\n");
#else
    EXPECT_EQ(json_text::platform_newline(), "\n");
#endif
}

// Empty containers print on one line, while a container holding one empty container opens and
// closes on lines of its own. Floats keep a ".0" and negative zero keeps its sign.
TEST(JsonPretty, ScalarsAndSmallContainers) {
    EXPECT_EQ(json_text::pretty(ordered_json::object(), "\n"), "{}");
    EXPECT_EQ(json_text::pretty(ordered_json::array(), "\n"), "[]");
    EXPECT_EQ(json_text::pretty(ordered_json::array({ordered_json::array()}), "\n"), "[\n    []\n]");
    EXPECT_EQ(json_text::pretty(ordered_json::array({"", 5, "x"}), "\n"), "[\n    \"\",\n    5,\n    \"x\"\n]");
    EXPECT_EQ(json_text::pretty(ordered_json(3.0), "\n"), "3.0");
    EXPECT_EQ(json_text::pretty(ordered_json(-0.0), "\n"), "-0.0");
    EXPECT_EQ(json_text::pretty(ordered_json(nullptr), "\n"), "null");
    EXPECT_EQ(json_text::pretty(ordered_json(false), "\n"), "false");
    EXPECT_EQ(json_text::pretty(ordered_json("ab\u2028"), "\n"), "\"ab\u2028\"");   // written as is
}

TEST(JsonPretty, InvalidUtf8IsDropped) {
    ordered_json rec = ordered_json::object();
    // The literal is split after each hex escape so that the escape does not swallow the next
    // letter. The value holds a cut-short sequence, an encoded surrogate and an overlong form
    // around a, b, c and 中, and the key holds a stray 0xFF.
    rec["k\xff"] = std::string("a\xe4\xb8" "b\xed\xa0\x80" "c\xc0\xaf\u4e2d");
    // Each invalid sequence disappears completely and the valid characters around it keep their
    // places. compact_ascii drops the same bytes and escapes 中.
    EXPECT_EQ(json_text::pretty(rec, "\n"), "{\n    \"k\": \"abc\u4e2d\"\n}");
    EXPECT_EQ(json_text::compact_ascii(rec), "{\"k\": \"abc\\u4e2d\"}");
}

// Whatever needs escaping or leaving out, wherever it stands in a long text
// (the writer copies plain runs eight bytes at a time), in a member's value
// and in its name: pretty escapes or drops it, shown replaces what is not
// UTF-8 with U+FFFD.
TEST(JsonPretty, EscapesAndStrayBytesAtEveryPlaceOfALongText) {
    // pretty is the escaped form expected from pretty, and shown puts U+FFFD for each byte of an
    // invalid sequence, so a cut two-byte sequence yields two replacements.
    const struct { std::string in, pretty, shown; } cases[] = {
        {"\"", "\\\"", "\\\""},
        {"\\", "\\\\", "\\\\"},
        {"\n\t", "\\n\\t", "\\n\\t"},
        {std::string("\0\x1f", 2), "\\u0000\\u001f", "\\u0000\\u001f"},
        {"\x7f", "\x7f", "\x7f"},
        {"\u00e9\u4e2d\U0001F600", "\u00e9\u4e2d\U0001F600", "\u00e9\u4e2d\U0001F600"},
        {"\xff", "", "\ufffd"},
        {"\xed\xa0\x80", "", "\ufffd"},                // a lone surrogate as the record reader keeps it
        {"\xe4\xb8", "", "\ufffd\ufffd"},              // a character cut short
        {"\xc0\xaf\u4e2d", "\u4e2d", "\ufffd\ufffd\u4e2d"},  // an overlong form
    };
    const std::string pad = "abcdefghijklmnopqrstuvwxyz";
    for (const auto& c : cases) {
        // Offsets 0 to 17 move the input across two eight-byte runs and into a third, so each case
        // meets every position relative to a run boundary.
        for (std::size_t at = 0; at <= 17; ++at) {
            SCOPED_TRACE(::testing::Message() << c.pretty << " at " << at);
            const auto around = [&](const std::string& middle) { return pad.substr(0, at) + middle + pad.substr(at); };
            const std::string text = around(c.in);
            ordered_json object = ordered_json::object();
            object[text] = text;
            // pretty writes ": " between name and value and shown writes ":" with no blank, and
            // the two expected forms follow this.
            const std::string pretty = "\"" + around(c.pretty) + "\"", shown = "\"" + around(c.shown) + "\"";
            EXPECT_EQ(json_text::pretty(ordered_json(text), "\n"), pretty);
            EXPECT_EQ(json_text::pretty(object, "\n"), "{\n    " + pretty + ": " + pretty + "\n}");
            EXPECT_EQ(json_text::shown(object), "{" + shown + ":" + shown + "}");
        }
    }
}

// Indentation beyond the levels that go out in one piece with their line end.
TEST(JsonPretty, DeepNestingIsIndentedFourBlanksALevel) {
    // Depths 63, 64 and 65 surround the indentation levels that go out in one piece, and 200 goes
    // far past them. At depth 2 the expected lines are "[", "    [", "        1", "    ]" and "]".
    for (const std::size_t depth : {1, 63, 64, 65, 70, 200}) {
        SCOPED_TRACE(depth);
        ordered_json value = 1;
        for (std::size_t i = 0; i < depth; ++i) value = ordered_json::array({std::move(value)});
        std::string expected;
        // Opening lines indent by 4 per level and closing brackets mirror them in reverse, so
        // depth d puts the 1 behind d * 4 blanks.
        for (std::size_t i = 0; i < depth; ++i) expected += std::string(i * 4, ' ') + "[\r\n";
        expected += std::string(depth * 4, ' ') + "1";
        for (std::size_t i = depth; i-- > 0;) expected += "\r\n" + std::string(i * 4, ' ') + "]";
        EXPECT_EQ(json_text::pretty(value, "\r\n"), expected);
        // Placing the value twice in one array checks that a nested value is exactly its own
        // pretty text with each line moved four blanks deeper.
        const ordered_json pair = ordered_json::array({value, value});
        const std::string one = json_text::pretty(value, "\n");
        std::string inner;   // one, a level deeper
        for (const char ch : one) inner += ch == '\n' ? std::string("\n    ") : std::string(1, ch);
        EXPECT_EQ(json_text::pretty(pair, "\n"), "[\n    " + inner + ",\n    " + inner + "\n]");
    }
}

// Messages may show any value from outside: where dump() throws on a lone
// surrogate, shown writes U+FFFD and the raw numbers as they came.
TEST(JsonShown, AnyRecordValueWithoutThrowing) {
    // parse_record accepts escapes of lone surrogates and an integer beyond 64 bits, keeping that
    // integer's digits as written.
    const auto record = json_text::parse_record(
        R"({"id":"\ud800x","p":[1.5,"\udc00",123456789012345678901234567890],"\udfff":{"k":null}})");
    ASSERT_TRUE(record);
    // The library's own dump refuses the surrogate, and shown exists for exactly such values.
    EXPECT_THROW((void)(*record)["id"].dump(), nlohmann::json::type_error);
    const struct { ordered_json value; std::string text; } cases[] = {
        {(*record)["id"], "\"\ufffdx\""},
        {*record, "{\"id\":\"\ufffdx\",\"p\":[1.5,\"\ufffd\",123456789012345678901234567890],\"\ufffd\":{\"k\":null}}"},
        {ordered_json("\u4e2d\"\n"), "\"\u4e2d\\\"\\n\""},
        {ordered_json(42), "42"},
        {ordered_json(true), "true"},
    };
    // shown writes compact text with no blanks and puts U+FFFD for each lone surrogate, in names
    // and values alike.
    for (const auto& c : cases) EXPECT_EQ(json_text::shown(c.value), c.text);
}

TEST(JsonCompactAscii, ChineseAndEmoji) {
    ordered_json rec = ordered_json::object();
    rec["\u540d\u79f0"] = "\u4e2d\u6587\U0001F600";
    rec["x"] = ordered_json::array({1, 2.5, "\x7f\t"});
    rec["e"] = ordered_json::object();
    rec["l"] = ordered_json::array();
    EXPECT_EQ(json_text::compact_ascii(rec),
              "{\"\\u540d\\u79f0\": \"\\u4e2d\\u6587\\ud83d\\ude00\", \"x\": [1, 2.5, \"\\u007f\\t\"], "
              "\"e\": {}, \"l\": []}");
}

TEST(JsonCompactAscii, Escapes) {
    ordered_json rec = ordered_json::object();
    // The length is given because the text holds a null byte. The emoji, é and 中 take 4 + 2 + 3
    // bytes and eleven one-byte characters follow, 20 in all.
    rec["k"] = std::string("\U0001F600\u00e9\u4e2d\0\x7f\"\\/\b\f\n\r\t\x1b", 20);
    EXPECT_EQ(json_text::compact_ascii(rec),
              "{\"k\": \"\\ud83d\\ude00\\u00e9\\u4e2d\\u0000\\u007f\\\"\\\\/\\b\\f\\n\\r\\t\\u001b\"}");
    // Floats follow Python's repr: 1e16 switches to exponent form and 1e-5 gets a two-digit
    // exponent.
    EXPECT_EQ(json_text::compact_ascii(ordered_json::array({1.0, 1e16, 1e-5, 0.1, true, nullptr})),
              "[1.0, 1e+16, 1e-05, 0.1, true, null]");
    EXPECT_EQ(json_text::compact_ascii(ordered_json::array({std::nan(""), -std::numeric_limits<double>::infinity()})),
              "[NaN, -Infinity]");
    EXPECT_EQ(json_text::compact_ascii(ordered_json::parse(R"({"a":{"b":[{}, []]}})")),
              "{\"a\": {\"b\": [{}, []]}}");
}

TEST(JsonParse, KeepsOrderAndLaterDuplicateWinsInFirstPlace) {
    // The second "z" replaces 1 with 3 but keeps the first place, and inside "m" the repeated "x"
    // takes [2]. The object keeps three members.
    const auto value = json_text::parse(R"({"z":1,"a":2,"z":3,"m":{"x":1,"x":[2]}})");
    ASSERT_TRUE(value);
    EXPECT_EQ(json_text::compact_ascii(*value), "{\"z\": 3, \"a\": 2, \"m\": {\"x\": [2]}}");
    EXPECT_EQ(value->size(), 3u);
}

TEST(JsonParse, FailsWithoutThrowing) {
    // Each failure is an empty result, not an exception. The last case nests 5000 arrays, beyond
    // what the readers accept, while Values shows that 1000 are accepted.
    EXPECT_FALSE(json_text::parse(""));
    EXPECT_FALSE(json_text::parse("   "));
    EXPECT_FALSE(json_text::parse("{"));
    EXPECT_FALSE(json_text::parse("{\"a\":1}x"));
    EXPECT_FALSE(json_text::parse("[1,]"));
    EXPECT_FALSE(json_text::parse("{'a':1}"));
    EXPECT_FALSE(json_text::parse("\"\xff\""));            // not UTF-8
    EXPECT_FALSE(json_text::parse("\"a\tb\""));            // raw control character
    // Two top-level values fail as trailing content.
    EXPECT_FALSE(json_text::parse("[1] [2]"));
    EXPECT_FALSE(json_text::parse(std::string(5000, '[') + std::string(5000, ']')));
}

TEST(JsonParse, Values) {
    // Blanks around the object are allowed. 18446744073709551615 fits only as an unsigned integer,
    // and 1.0 stays a float rather than becoming 1.
    const auto value = json_text::parse(" {\"n\": -1, \"u\": 18446744073709551615, \"f\": 1.0, \"s\": \"\\u4e2d\\ud83d\\ude00\"} ");
    ASSERT_TRUE(value);
    EXPECT_TRUE((*value)["n"].is_number_integer());
    EXPECT_EQ((*value)["u"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE((*value)["f"].is_number_float());
    EXPECT_EQ((*value)["s"].get<std::string>(), "\u4e2d\U0001F600");
    EXPECT_TRUE(json_text::parse("null"));
    EXPECT_TRUE(json_text::parse("[]"));
    // 1000 nested arrays lie within the readers' depth limit, so that limit is somewhere between
    // 1000 and 5000.
    const std::string deep = std::string(1000, '[') + std::string(1000, ']');
    EXPECT_TRUE(json_text::parse(deep));
    // Brackets inside strings do not count as nesting.
    EXPECT_TRUE(json_text::parse("[\"" + std::string(5000, '[') + "\\\"\"]"));
}

// Both readers, on blank runs of every length between the tokens (they skip
// eight blanks at a time) and on escapes and forbidden bytes at every place
// of a long text (plain runs are taken eight bytes at a time).
TEST(JsonReaders, BlankRunsAndEscapesAtEveryPlace) {
    // Runs both readers on the same text, so every case checks that they agree.
    const auto both = [](const std::string& text) {
        return std::pair{json_text::parse(text), json_text::parse_record(text)};
    };
    const ordered_json expected = ordered_json::parse(R"({"a":[1,"x"],"b":{}})");
    // Blank runs of 0 to 20 follow each lead character, crossing the eight-blank steps twice, and
    // one run sits between every pair of tokens.
    for (std::size_t n = 0; n <= 20; ++n) {
        for (const std::string lead : {"", "\n", "\r\n", "\t"}) {
            const std::string ws = lead + std::string(n, ' ');
            SCOPED_TRACE(::testing::Message() << n << " blanks after " << lead.size());
            const std::string text = ws + "{" + ws + "\"a\"" + ws + ":" + ws + "[" + ws + "1" + ws + "," + ws + "\"x\"" +
                                     ws + "]" + ws + "," + ws + "\"b\":{" + ws + "}" + ws + "}" + ws;
            const auto [strict, record] = both(text);
            ASSERT_TRUE(strict && record);
            EXPECT_EQ(*strict, expected);
            EXPECT_EQ(*record, expected);
            // Form feed and vertical tab are not JSON white space. Like a letter or a null byte,
            // they must fail in either reader between blank runs of every length.
            for (const std::string& stray : {std::string("x"), std::string(1, '\0'), std::string("\f"), std::string("\v")}) {
                const auto [s2, r2] = both("[1" + ws + stray + ws + "]");
                EXPECT_FALSE(s2 || r2) << "stray byte " << static_cast<int>(stray[0]);
            }
        }
    }
    const struct { std::string in; std::optional<std::string> out; } cases[] = {
        {"\\n\\t\\r\\b\\f", "\n\t\r\b\f"},
        {"\\\"\\\\\\/", "\"\\/"},
        {"\\u4e2d\\u00E9", "\u4e2d\u00e9"},
        {"\\ud83d\\ude00", "\U0001F600"},
        {"\u4e2d\x7f", "\u4e2d\x7f"},
        {"\t", std::nullopt},
        {std::string(1, '\x01'), std::nullopt},
        {std::string(1, '\0'), std::nullopt},
        {"\\x41", std::nullopt},
        {"\\u12x", std::nullopt},
        {"\"", std::nullopt},   // the text ends early and the rest is no JSON
    };
    const std::string pad = "abcdefghijklmnopqrstuvwxyz";
    for (const auto& c : cases) {
        for (std::size_t at = 0; at <= 17; ++at) {
            SCOPED_TRACE(::testing::Message() << c.in << " at " << at);
            // The same padding and offsets as in the pretty test put each escape at every place
            // relative to an eight-byte run.
            const std::string text = "[\"" + pad.substr(0, at) + c.in + pad.substr(at) + "\"]";
            const auto [strict, record] = both(text);
            if (!c.out) {
                EXPECT_FALSE(strict || record);
                continue;
            }
            const ordered_json want = ordered_json::array({pad.substr(0, at) + *c.out + pad.substr(at)});
            ASSERT_TRUE(strict && record);
            EXPECT_EQ(*strict, want);
            EXPECT_EQ(*record, want);
        }
    }
}

// Names of one length and last byte are told apart; a repeated name keeps its
// first place and takes the later value, also the empty name.
TEST(JsonParse, NamesAlikeAtTheEndAreToldApart) {
    // "ab" and "cb" share their length and last byte, and "b" and "bb" share their last byte.
    // Repeats of "ab" and of the empty name must replace their own earlier values without being
    // confused with the others.
    const auto value = json_text::parse_record(R"({"ab":1,"cb":2,"ab":3,"b":4,"":5,"bb":6,"":7})");
    ASSERT_TRUE(value);
    // Each name keeps the place of its first occurrence and shows its last value.
    EXPECT_EQ(json_text::shown(*value), R"({"ab":3,"cb":2,"b":4,"":7,"bb":6})");
}

// A released value is an empty container of its kind, a scalar stays; nesting
// deeper than the readers allow is taken apart all the same.
TEST(JsonRelease, LeavesEmptyContainersAtAnyDepth) {
    auto record = json_text::parse_record(R"({"a":[1,{"b":[[],{}],"c":"\u4e2d"}],"d":{"e":null}})");
    ASSERT_TRUE(record);
    // release empties every container, leaving a record equal to an empty object.
    json_text::release(*record);
    EXPECT_EQ(*record, ordered_json::object());
    ordered_json list = ordered_json::array({"x", ordered_json::array({1})});
    json_text::release(list);
    EXPECT_EQ(list, ordered_json::array());
    ordered_json text = "kept";
    // A string is a scalar, so release leaves it as it was.
    json_text::release(text);
    EXPECT_EQ(text, "kept");
    ordered_json deep = ordered_json::object();
    // Each step wraps the previous value together with an int, building 20000 levels, four times
    // the 5000 that parse rejects.
    for (int i = 0; i < 20000; ++i) deep = ordered_json::array({std::move(deep), i});
    json_text::release(deep);
    EXPECT_EQ(deep, ordered_json::array());
}

TEST(JsonRoundTrip, PrettyParsesBack) {
    const ordered_json rec = sample_record();
    // The sample's NaN and Infinity make the pretty text unreadable to the strict parser.
    const auto back = json_text::parse(json_text::pretty(rec, "\r\n"));
    // NaN and Infinity are Python's extensions; the rest reads back as written.
    EXPECT_FALSE(back);
    // Without the "nan" member everything reads back equal, including the integer extremes and
    // floats printed as 1e-05.
    ordered_json finite = rec;
    finite.erase("nan");
    const auto again = json_text::parse(json_text::pretty(finite, "\n"));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, finite);
}


// An object whose member names all share one value of the standard string
// hash is read about as fast as one of ordinary names, by both readers.
TEST(JsonReaders, NamesOfOneStandardHashDoNotSlowTheMemberIndex) {
    // The colliding names are built for one particular standard string hash, so the test is
    // skipped on a library whose hash differs.
    if (!colliding::standard_hash_is_murmur()) GTEST_SKIP() << "another standard library's string hash";
    static constexpr std::size_t kMembers = 3000;
    const auto object_of = [](const std::vector<std::string>& names) {
        std::string text = "{";
        for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ",\"" : "\"") + names[i] + "\":" + std::to_string(i);
        return text + "}";
    };
    const auto hostile = colliding::names(kMembers);
    // Confirms that the names collide before timing, so a pass cannot come from names that merely
    // look alike.
    ASSERT_EQ(std::hash<std::string_view>{}(hostile.front()), std::hash<std::string_view>{}(hostile.back()));
    const std::string bad = object_of(hostile), good = object_of(colliding::ordinary_names(kMembers));
    for (const bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "tolerant");
        const auto read = [strict](const std::string& text) {
            const auto v = strict ? json_text::parse(text) : json_text::parse_record(text);
            ASSERT_TRUE(v);
            ASSERT_EQ(v->size(), kMembers);
        };
        const double ordinary = colliding::best_seconds([&] { read(good); });
        const double colliding = colliding::best_seconds([&] { read(bad); });
        // The colliding object may take up to three times as long as the ordinary one, plus 20 ms
        // for timer noise. A member index that slows down on equal hashes would exceed that with
        // 3000 members.
        EXPECT_LT(colliding, 3 * ordinary + 0.02) << colliding << " s against " << ordinary << " s";
    }
    // A repeated name among them is still found.
    const auto v = json_text::parse_record(bad.substr(0, bad.size() - 1) + ",\"" + hostile[5] + "\":\"again\"}");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->size(), kMembers);
    EXPECT_EQ((*v)[hostile[5]], "again");
    // The repeated name took the new value, kept position 5 and did not grow the member count.
    EXPECT_EQ(std::next(v->begin(), 5).key(), hostile[5]);
}

}  // namespace

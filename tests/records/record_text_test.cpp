// The quick readers of packed records must agree exactly with the general
// ones they stand in for (charsets::decode_gb2312_dropping and the JSON
// library, as json_text::parse must), except where the record reader accepts valid JSON that
// the general parser refuses or rounds: lone surrogate escapes, whole numbers
// beyond 64 bits and numbers beyond the double range.
#include "records/record_text.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/charsets.h"

namespace {

using namespace std::string_literals;

// Equal values of equal kinds, down to unsigned against signed whole numbers
// and the sign of a zero.
bool same(const ordered_json& a, const ordered_json& b) {
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
            if (x.key() != y.key() || !same(*x, *y)) return false;
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same(a[i], b[i])) return false;
        return true;
    }
    if (a.is_number_float()) {
        const double x = a.get<double>(), y = b.get<double>();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    return a == b;
}

// A raw number of the record reader where the general parser has a double.
bool same_but_exact(const ordered_json& fast, const ordered_json& general) {
    if (const auto* raw = json_text::raw_number_bytes(fast))
        return general.is_number_float() &&
               std::strtod(std::string(raw->begin(), raw->end()).c_str(), nullptr) == general.get<double>();
    if (fast.type() != general.type() || fast.size() != general.size()) return false;
    if (fast.is_object()) {
        for (auto x = fast.begin(), y = general.begin(); x != fast.end(); ++x, ++y)
            if (x.key() != y.key() || !same_but_exact(*x, *y)) return false;
        return true;
    }
    if (fast.is_array()) {
        for (std::size_t i = 0; i < fast.size(); ++i)
            if (!same_but_exact(fast[i], general[i])) return false;
        return true;
    }
    return same(fast, general);
}

bool holds_raw_number(const ordered_json& v) {
    if (json_text::raw_number_bytes(v)) return true;
    if (v.is_structured())
        for (const auto& item : v)
            if (holds_raw_number(item)) return true;
    return false;
}

bool has_surrogate_escape(const std::string& text) {
    for (std::size_t at = 0; (at = text.find("\\u", at)) != std::string::npos; ++at)
        if (at + 3 < text.size() && (text[at + 2] == 'd' || text[at + 2] == 'D') &&
            std::string_view("89abcdefABCDEF").find(text[at + 3]) != std::string_view::npos)
            return true;
    return false;
}

// The JSON library itself, refusing more than 1000 levels of nesting.
std::optional<ordered_json> library_parse(const std::string& text) {
    int depth = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    if (deepest > 1000) return std::nullopt;
    ordered_json value = ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// True when the text parsed. The strict reader agrees exactly with the JSON
// library; the record reader too, but for what it keeps.
bool expect_agrees(const std::string& text) {
    const auto fast = record_text::parse(text);
    const auto general = library_parse(text);
    const auto strict = json_text::parse(text);
    EXPECT_EQ(strict.has_value(), general.has_value()) << text;
    if (strict && general) {
        EXPECT_TRUE(same(*strict, *general)) << text << "\n" << strict->dump() << "\n" << general->dump();
    }
    if (!fast) {
        EXPECT_FALSE(general.has_value()) << text;
    } else if (!general) {
        EXPECT_TRUE(holds_raw_number(*fast) || has_surrogate_escape(text)) << text;
    } else {
        EXPECT_TRUE(same_but_exact(*fast, *general)) << text << "\n" << fast->dump() << "\n" << general->dump();
    }
    return fast.has_value();
}

std::string nested(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

std::string nested_objects(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "{\"a\":";
    return text + "1" + std::string(static_cast<std::size_t>(depth), '}');
}

TEST(RecordJson, AgreesWithTheGeneralParser) {
    const std::string cases[] = {
        R"({"store":{"initDataObj":{"goods":{"goodsName":"连衣裙","topGallery":[{"url":"u","type":1}]}}}})",
        R"( { "a" : [ 1 , 2.5 , -3 , true , false , null , "x" , { } , [ ] ] } )",
        "\t\r\n[1]\n", "", " ", "x", "[", "]", "{}", "[]", "{", "[1,]", "{\"a\":1,}", "{,}", "[,1]", "{\"a\"}",
        "{\"a\" 1}", "{1:2}", "[1 2]", "nul", "nullx", "true", "True", "[tru]", "\"a\" \"b\"", "\f1", "\v1",
        // Numbers.
        "0", "-0", "-0.0", "0.0", "01", "-01", "1.", ".5", "-", "+1", "1e", "1e+", "1E+2", "1e-2", "2.5e10",
        "18446744073709551615", "18446744073709551616", "9223372036854775807", "-9223372036854775808",
        "-9223372036854775809", "123456789012345678901234567890", "1e400", "-1e400", "1e-400", "4e-320",
        "0.1", "3.0", "1e16", "-2.5", "0.30000000000000004", "1.7976931348623157e308", "1.8e308", "[-]", "[0x1]",
        // Strings.
        R"("\u8fde\u8863")", R"("\ud83d\ude00")", R"("\ud800")", R"("\udc00")", R"("\ud800\u0041")",
        R"("\ud800x")", R"("\u12")", R"("\u12g4")", R"("\/\b\f\n\r\t\"\\")", R"("\a")", R"("\x41")", R"("\')",
        "\"tab\there\"", "\"nl\nhere\"", "\"del\x7f\"", "\"\u00e9\u4e2d\U0001F600\"", "\"unterminated",
        "\"a\\", R"("\u0000")", "\"\"", R"(["\\u8fde"])",
        // Members.
        R"({"a":1,"a":2,"b":3})", R"({"b":1,"a":2,"b":{"c":3}})", R"({"":1})", R"({"k\n":"v"})",
        "\xEF\xBB\xBF{}", "\xEF\xBB{}",
        nested(1000), nested(1001), "[" + nested(999) + "]", "[{\"a\":" + nested(998) + "}]",
        "[{\"a\":" + nested(999) + "}]", nested_objects(1000), nested_objects(1001),
    };
    for (const auto& text : cases) expect_agrees(text);
}

// Valid JSON that the record reader takes as it is: a lone surrogate stays in
// the text (and the goods file drops it, as UTF-8 cannot hold it), numbers no
// double or 64-bit integer holds are written back exactly as they came.
TEST(RecordJson, KeepsWhatTheGeneralParserRefusesOrRounds) {
    struct Case { const char* text; const char* file; };
    const Case cases[] = {
        {R"(["a\ud800b"])", "[\n    \"ab\"\n]"},
        {R"(["\udc00", "\ud800\u0041", "\ud83d\ude00"])", "[\n    \"\",\n    \"A\",\n    \"\U0001F600\"\n]"},
        {R"({"n":1e400,"m":-1E+400,"u":1e-400})", "{\n    \"n\": 1e400,\n    \"m\": -1E+400,\n    \"u\": 0.0\n}"},
        {R"([18446744073709551616,-9223372036854775809,123456789012345678901234567890])",
         "[\n    18446744073709551616,\n    -9223372036854775809,\n    123456789012345678901234567890\n]"},
        {R"([18446744073709551615,-9223372036854775808])", "[\n    18446744073709551615,\n    -9223372036854775808\n]"},
    };
    for (const auto& c : cases) {
        const auto value = record_text::parse(c.text);
        ASSERT_TRUE(value.has_value()) << c.text;
        EXPECT_EQ(json_text::pretty(*value, "\n"), c.file) << c.text;
    }
    const auto lone = record_text::parse(R"("x\ud800")");
    ASSERT_TRUE(lone && lone->is_string());
    EXPECT_FALSE(charsets::is_valid_utf8(lone->get<std::string>()));   // kept, not replaced
    EXPECT_EQ(json_text::compact_ascii(*record_text::parse("[1e400]")), "[1e400]");
}

TEST(RecordJson, AgreesOnMangledRecords) {
    const std::string seed =
        R"({"store":{"isPre":"0","initDataObj":{"goods":{"goodsName":"夏季\u8fde衣裙 \"新款\"","price":12.5,)"
        R"("sales":-3,"big":18446744073709551615,"topGallery":[{"url":"https://a/b.jpg","type":6},{"url":null}],)"
        R"("e":{},"f":[],"t":true,"n":null,"x":1e-7}}}})";
    const std::string pieces[] = {"{", "}", "[", "]", ",", ":", "\"", "\\", "\\u", "0", "-", ".", "e", "1",
                                  " ", "\n", "null", "true", "中", "\x01", "\\ud800", "\\udc00"};
    std::mt19937 rng(4101);
    int parsed = 0, failed = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string text = seed;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = rng() % (text.size() + 1);
            switch (rng() % 3) {
                case 0: text.insert(at, pieces[rng() % std::size(pieces)]); break;
                case 1: if (at < text.size()) text.erase(at, 1 + rng() % 3); break;
                default: if (at < text.size()) text[at] = pieces[rng() % std::size(pieces)][0]; break;
            }
        }
        if (!charsets::is_valid_utf8(text)) continue;   // the quick reader is only given valid UTF-8
        ++(expect_agrees(text) ? parsed : failed);
        if (HasFailure()) return;
    }
    EXPECT_GT(parsed, 300);   // both paths well exercised
    EXPECT_GT(failed, 300);
}

// Objects of many members, with repeats among them, read as the general
// parser reads them: the look-up of a repeated name that takes over once an
// object grows must find the first place of each name, wherever it stands.
TEST(RecordJson, AgreesOnWideObjectsWithRepeatedMembers) {
    for (const int members : {31, 32, 33, 34, 200}) {
        std::string text = "{";
        for (int i = 0; i < members; ++i) text += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
        // Repeats of the first, a middle and the last name, then new names.
        text += "\"m0\":\"first\",\"m" + std::to_string(members / 2) + "\":[1],\"m" + std::to_string(members - 1) +
                "\":{},\"late\":1,\"late\":2,\"m0\":null}";
        SCOPED_TRACE(members);
        expect_agrees(text);
        EXPECT_EQ(record_text::parse(text)->size(), static_cast<std::size_t>(members) + 1);
    }
}

// A hostile payload of 100,000 members is read in time linear in its size
// (member look-up by scanning took minutes here, seconds even without the
// sanitizers); the bound is loose so that a loaded machine passes.
TEST(RecordJson, ReadsAHundredThousandMembersInLinearTime) {
    constexpr int kMembers = 100000;
    std::string text = "{";
    for (int i = 0; i < kMembers; ++i) text += (i ? ",\"" : "\"") + std::to_string(i) + "\":" + std::to_string(i);
    text += ",\"0\":-1}";
    // The record reader, and the strict reader that every other reply goes through.
    for (const auto reader : {&record_text::parse, &json_text::parse}) {
        const auto start = std::chrono::steady_clock::now();
        const auto value = reader(text);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(value->size(), static_cast<std::size_t>(kMembers));
        EXPECT_EQ(value->begin().key(), "0");
        EXPECT_EQ(value->front(), -1);
        EXPECT_EQ((*value)["99999"], 99999);
        EXPECT_LT(took, std::chrono::seconds(5)) << std::chrono::duration<double>(took).count() << " s";
    }
}

TEST(RecordGb2312, AgreesWithTheGeneralDecoderOnEveryPair) {
    std::string all;
    for (unsigned lead = 0x00; lead <= 0xFF; ++lead) {
        for (unsigned trail = 0x00; trail <= 0xFF; ++trail) {
            all += static_cast<char>(lead);
            all += static_cast<char>(trail);
            all += (lead + trail) % 3 == 0 ? "" : "x";
        }
    }
    EXPECT_EQ(record_text::decode_gb2312(all), charsets::decode_gb2312_dropping(all));

    std::mt19937 rng(2312);
    for (int round = 0; round < 300; ++round) {
        std::string bytes(rng() % 64, '\0');
        for (auto& b : bytes) b = static_cast<char>(rng() % 3 == 0 ? rng() % 0x80 : 0x80 + rng() % 0x80);
        ASSERT_EQ(record_text::decode_gb2312(bytes), charsets::decode_gb2312_dropping(bytes)) << round;
    }
    EXPECT_EQ(record_text::decode_gb2312("\xD6\xD0\xCE\xC4 ascii \xD6"), "中文 ascii ");
}

}  // namespace

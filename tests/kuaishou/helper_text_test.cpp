/*
 * Tests Helper's text and number helpers. detail_gzip packs a record as base64 of gzip of JSON
 * escaped to ASCII, and goods_record::unpack_detail reads it back. read_txt decodes a file through
 * a chain of encodings and normalizes line endings. fen_to_yuan divides by 100 and rounds
 * half-even to two places; for whole numbers of 2^53 and above it is checked against an exact
 * 128-bit reference. The file-name helpers trim trailing dashes and test for an .mp4 suffix.
 */
#include "kuaishou/helper.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "common/codec.h"
#include "common/text_rules.h"
#include "records/goods_record.h"
#include "temp_dir.h"

namespace {

using namespace std::string_literals;

// A shape-1 record with Chinese text, a character GB2312 lacks (the euro sign),
// one beyond the Basic Multilingual Plane, and numbers of every text form.
ordered_json sample_record() {
    // The top-level members are out of alphabetical order, which lets the round trip prove that
    // member order is kept.
    return ordered_json::parse(R"({
        "store": {"initDataObj": {"goods": {
            "goodsName": "连衣裙 € 🎀 \"引号\" \\ 斜杠",
            "topGallery": [{"url": "https://img.example.com/a.jpg?x=1&y=2", "type": 1}],
            "minPrice": 1990, "ratio": 0.1, "big": 1e16, "tiny": 1e-05, "neg": -2.5,
            "flags": [true, false, null], "empty": {}, "list": []
        }}},
        "zeta": "last member stays last", "alpha": 1
    })");
}

TEST(DetailGzip, UnpacksToTheSameRecordFromPureAsciiText) {
    Helper helper;
    const ordered_json record = sample_record();
    const std::string packed = helper.detail_gzip(record);

    const auto back = goods_record::unpack_detail(packed);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->dump(), record.dump());   // member order included

    const std::string text = *codec::gzip_decompress(*codec::base64_decode(packed));
    for (const char c : text) ASSERT_LT(static_cast<unsigned char>(c), 0x80u) << text;
    EXPECT_NE(text.find(R"("goodsName": "\u8fde\u8863\u88d9 \u20ac \ud83c\udf80 \"\u5f15\u53f7\" \\ \u659c\u6760")"),
              std::string::npos)
        << text;
    // Numbers keep their exponent forms, so 1e16 is written as 1e+16.
    EXPECT_NE(text.find(R"("big": 1e+16, "tiny": 1e-05, "neg": -2.5)"), std::string::npos) << text;
    // The base64 text has no line breaks.
    EXPECT_EQ(packed.find('\n'), std::string::npos);
}

TEST(DetailGzip, HeaderCarriesTheTimeOfTheCallAndNoName) {
    Helper helper;
    const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string gz = *codec::base64_decode(helper.detail_gzip(ordered_json::array({1, 2})));
    ASSERT_GE(gz.size(), 10u);
    // The gzip magic bytes and the deflate method; byte 3 holds the flags.
    EXPECT_EQ(gz.substr(0, 3), "\x1f\x8b\x08"s);
    EXPECT_EQ(gz[3], '\0');   // no name, no extra fields
    std::uint32_t mtime = 0;
    // Bytes 4 to 7 hold the modification time in little-endian order, so they are read from byte 7
    // down. It must fall within two seconds after the call started.
    for (int i = 7; i >= 4; --i) mtime = (mtime << 8) | static_cast<unsigned char>(gz[static_cast<std::size_t>(i)]);
    EXPECT_GE(static_cast<std::int64_t>(mtime), before);
    EXPECT_LE(static_cast<std::int64_t>(mtime), before + 2);
    // An array comes back as its first element.
    EXPECT_EQ(goods_record::unpack_detail(codec::base64_encode(gz))->dump(), "1");
}

TEST(ReadTxt, TriesUtf8ThenGb18030ThenGb2312) {
    TempDir dir;
    Helper helper;
    struct Case {
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"line one\r\nline two\rthree\n", "line one\nline two\nthree\n"},
        {"\xEF\xBB\xBF" "连衣裙", "\xEF\xBB\xBF" "连衣裙"},
        {"abc\xA2\xE3", "abc€"},                  // GB18030 only
        {"\xD6\xD0\xCE\xC4\r\n", "中文\n"},        // GB2312 bytes read as GB18030
        {"\x80", ""},                             // nothing decodes: third step
        {"", ""},
    };
    // Line endings \r\n and \r both become \n, a UTF-8 byte-order mark is kept, and an empty file
    // gives empty text.
    for (const auto& c : cases) {
        write_file(dir / "t.txt", c.bytes);
        EXPECT_EQ(helper.read_txt((dir / "t.txt").string()), c.expected) << c.bytes;
    }
    // A missing path and a directory both fail with File.
    for (const auto& path : {(dir / "missing.txt").string(), dir.path().string()}) {
        try {
            helper.read_txt(path);
            ADD_FAILURE() << path;
        } catch (const HelperError& e) {
            EXPECT_EQ(e.kind(), HelperError::Kind::File) << path;
        }
    }
}

TEST(FenToYuan, NumbersOnlyRoundedHalfEvenWithTheirTextForms) {
    Helper helper;
    struct Case {
        ordered_json fen;
        const char* text;
    } cases[] = {
        {12345, "123.45"}, {5, "0.05"}, {-250, "-2.5"}, {100, "1.0"}, {1.5, "0.01"}, {0, "0.0"},
        {0.5, "0.01"}, {12.5, "0.12"}, {2.5, "0.03"}, {1e20, "1e+18"}, {1234567890123456789, "1.2345678901234568e+16"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_rules::float_repr(helper.fen_to_yuan(c.fen)), c.text) << c.fen;
    // Text, null and arrays are refused with Value and a fixed message.
    for (const ordered_json& bad : {ordered_json("100"), ordered_json(nullptr), ordered_json::array()}) {
        try {
            helper.fen_to_yuan(bad);
            ADD_FAILURE() << bad;
        } catch (const HelperError& e) {
            EXPECT_EQ(e.kind(), HelperError::Kind::Value);
            EXPECT_STREQ(e.what(), "输入必须是整数或浮点数");
        }
    }
}

// The double nearest to n / 100 for 2^53 <= |n| < 2^63, found by comparing
// the candidates' distances to n / 100 exactly (ties to the even mantissa).
__extension__ typedef __int128 Int128;

double nearest_hundredth(std::int64_t n) {
    const double guess = static_cast<double>(n) / 100;
    // Every candidate is a multiple of 2^-7 here: 128 * c is a whole number.
    const auto distance = [n](double c) {
        // Here |c| ≥ 2^53 / 100 > 2^46, where the spacing of doubles is at least 2^-6, so c × 128
        // is an exact whole number. The distance |100c − n| × 128 can then be compared without
        // rounding.
        const Int128 scaled = static_cast<Int128>(std::ldexp(c, 7));
        const Int128 d = scaled * 100 - static_cast<Int128>(n) * 128;
        return d < 0 ? -d : d;
    };
    double best = guess;
    // Converting n to a double already rounds, so the guess can miss by one step; both neighbours
    // are checked as well.
    for (double c : {std::nextafter(guess, -INFINITY), std::nextafter(guess, INFINITY)}) {
        const auto dc = distance(c);
        const auto db = distance(best);
        std::uint64_t bits = 0;
        std::memcpy(&bits, &c, sizeof bits);
        // On equal distance the candidate whose lowest bit is zero wins, which gives ties to the
        // even mantissa.
        if (dc < db || (dc == db && bits % 2 == 0)) best = c;
    }
    return best;
}

TEST(FenToYuan, WholeNumbersBeyondTwoToThe53AreATrueDivision) {
    Helper helper;
    // Expected texts as a true division of the whole number gives them.
    const std::pair<ordered_json, const char*> known[] = {
        {9007199254740993, "90071992547409.94"},
        {12345678901234567, "123456789012345.67"},
        {-12345678901234567, "-123456789012345.67"},
        {std::numeric_limits<std::int64_t>::max(), "9.223372036854776e+16"},
        {std::numeric_limits<std::uint64_t>::max(), "1.8446744073709552e+17"},
        {std::numeric_limits<std::int64_t>::min(), "-9.223372036854776e+16"},
    };
    for (const auto& [fen, text] : known) EXPECT_EQ(text_rules::float_repr(helper.fen_to_yuan(fen)), text) << fen;

    // A fixed seed keeps the 20000 samples repeatable. The samples alternate in sign and span 2^53
    // up to the int64 maximum.
    std::mt19937_64 rng(20240613);
    std::uniform_int_distribution<std::int64_t> wide(std::int64_t{1} << 53, std::numeric_limits<std::int64_t>::max());
    int differ = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::int64_t n = i % 2 ? wide(rng) : -wide(rng);
        // Both sides go through round2, so only the division itself is compared.
        if (helper.fen_to_yuan(n) != text_rules::round2(nearest_hundredth(n))) ++differ;
    }
    EXPECT_EQ(differ, 0);
}

TEST(FileNames, TrailingDashesAndMp4Suffix) {
    Helper helper;
    struct Dash {
        const char* in;
        const char* out;
    } dashes[] = {{"a-b--", "a-b"}, {"---", ""}, {"a- ", "a- "}, {"a-\n", "a-\n"}, {"a—", "a—"}, {"", ""}};
    for (const auto& d : dashes) {
        EXPECT_EQ(helper.remove_trailing_dashes(d.in), d.out) << d.in;
        EXPECT_EQ(helper.remove_trailing_dash(d.in), d.out) << d.in;
    }
    struct Name {
        const char* name;
        bool mp4;
    } names[] = {{"v.mp4", true},  {"V.MP4", true},  {"v.Mp4", true},     {".mp4", true},   {"v.mp4\n", true},
                 {"v.mp4 ", false}, {"v.mp4.bak", false}, {"vmp4", false}, {"v.mp4\n\n", false}, {"v.mp4\r", false}};
    for (const auto& n : names) EXPECT_EQ(helper.is_mp4_suffix_regex(n.name), n.mp4) << n.name;
}

}  // namespace

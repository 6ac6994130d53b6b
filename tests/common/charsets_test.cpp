// Expected values come from Python 3.11: bytes.decode("gb2312"/"gbk"/
// "gb18030", errors), str.encode("gb2312") and the "\N{...}" escape.
#include "common/charsets.h"

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;
using charsets::OnError;

// "中文测试，商品目录：价格￥12.50（含税）" in GB2312.
const std::string kChineseUtf8 =
    "\u4e2d\u6587\u6d4b\u8bd5\uff0c\u5546\u54c1\u76ee\u5f55\uff1a\u4ef7\u683c\uffe5" "12.50\uff08\u542b\u7a0e\uff09";
// kChineseUtf8 and these bytes form one pair that every decoder in this file is checked against;
// at 39 bytes it is short enough to repeat many times below.
const std::string kChineseGb2312 =
    "\xd6\xd0\xce\xc4\xb2\xe2\xca\xd4\xa3\xac\xc9\xcc\xc6\xb7\xc4\xbf\xc2\xbc\xa3\xba\xbc\xdb\xb8\xf1\xa3\xa4"
    "\x31\x32\x2e\x35\x30\xa3\xa8\xba\xac\xcb\xb0\xa3\xa9";

TEST(Gb2312, RoundTrip) {
    EXPECT_EQ(charsets::encode_gb2312(kChineseUtf8), kChineseGb2312);
    EXPECT_EQ(charsets::decode_gb2312_dropping(kChineseGb2312), kChineseUtf8);
    EXPECT_EQ(charsets::encode_gb2312(""), "");
    EXPECT_EQ(charsets::decode_gb2312_dropping(""), "");
    // The s suffix builds a std::string that keeps the embedded NUL; a plain literal would end at
    // it. This checks that the decoder passes a zero byte through instead of stopping there.
    EXPECT_EQ(charsets::decode_gb2312_dropping("plain\0text\n"s), "plain\0text\n"s);

    // Longer than one conversion buffer.
    std::string long_gb, long_utf8;
    // 20000 copies of the 39-byte GB2312 text make 780,000 bytes, so every conversion has to carry
    // on across its buffer boundaries without splitting or losing a two-byte form.
    for (int i = 0; i < 20000; ++i) {
        long_gb += kChineseGb2312;
        long_utf8 += kChineseUtf8;
    }
    EXPECT_EQ(charsets::decode_gb2312_dropping(long_gb), long_utf8);
    EXPECT_EQ(charsets::encode_gb2312(long_utf8), long_gb);
    // GB2312 bytes are a subset of what GB18030 accepts, so even the strict decoder must return
    // the whole text, and the optional it returns compares equal to long_utf8.
    EXPECT_EQ(charsets::decode_gb18030(long_gb, OnError::Strict), long_utf8);
}

// One input for decode_gb2312_dropping and the UTF-8 text it must give back.
struct DropCase {
    std::string in;
    std::string out;
};

// Each rejected byte goes alone, and decoding restarts at the very next byte. That next byte may
// then be read as ASCII or as a new lead byte, as the 'A' and the A1CE cases show.
TEST(Gb2312, InvalidBytesAreDroppedOneAtATime) {
    const DropCase cases[] = {
        {"\xd6\xd0\xff\xce\xc4", "\u4e2d\u6587"},        // a byte that is never valid
        {"\xd6\xd0\x80\xa1\xa1", "\u4e2d\u3000"},
        {"\xd6\xd0\xa1", "\u4e2d"},                       // a lead byte cut off at the end
        {"\xd6\x41\xce\xc4", "A\u6587"},                  // lead byte dropped, 'A' read again
        {"\xaa\xa1\xce\xc4", "\u2225"},                   // unmapped AAA1: AA dropped, A1CE read, C4 cut off
        {"\xa1\xa4\xa1\xaa", "\u30fb\u2015"},             // the GB2312 forms, not GBK's
    };
    for (const auto& c : cases) EXPECT_EQ(charsets::decode_gb2312_dropping(c.in), c.out);
}

// One character without a GB2312 form, or any byte that is not valid UTF-8, fails the whole
// string. The valid "a" before the failure is not returned as a partial result.
TEST(Gb2312, EncodeFailsWithoutAForm) {
    EXPECT_EQ(charsets::encode_gb2312("\u20ac"), std::nullopt);         // euro sign
    EXPECT_EQ(charsets::encode_gb2312("a\U0001F600"), std::nullopt);    // emoji
    EXPECT_EQ(charsets::encode_gb2312("\u4e02"), std::nullopt);         // GBK only
    EXPECT_EQ(charsets::encode_gb2312("\u00b7"), std::nullopt);
    EXPECT_EQ(charsets::encode_gb2312("\xe4\xb8"), std::nullopt);       // cut UTF-8
    EXPECT_EQ(charsets::encode_gb2312("a\xff"), std::nullopt);          // not UTF-8
}

// The expected result of each error mode for one input; nullopt means that mode reports failure
// instead of returning text.
struct GbCase {
    std::string in;
    std::optional<std::string> strict, drop, replace;
};

// Only the exact name "gbk" selects decode_gbk; any other name goes to decode_gb18030. Each
// failure message names the charset, the mode and the input bytes.
void expect_modes(const char* charset, const GbCase& c) {
    const bool gbk = std::string(charset) == "gbk";
    const auto decode = [&](OnError mode) {
        return gbk ? charsets::decode_gbk(c.in, mode) : charsets::decode_gb18030(c.in, mode);
    };
    EXPECT_EQ(decode(OnError::Strict), c.strict) << charset << " strict " << c.in;
    EXPECT_EQ(decode(OnError::Drop), c.drop) << charset << " drop " << c.in;
    EXPECT_EQ(decode(OnError::Replace), c.replace) << charset << " replace " << c.in;
}

// UTF-8 for U+FFFD, which the expected Replace outputs are built from.
const std::string R = "\ufffd";

// Strict fails the whole input on any error. Drop removes the bytes it rejects, and Replace puts
// one R in place of each rejected unit. In the four-byte case, GBK reads 0x81 and 0xF4 each as a
// lead byte with a bad trail: each becomes one error, and the digit after it is read again as
// ASCII, giving "57" and R5R7.
TEST(Gbk, Modes) {
    const GbCase cases[] = {
        {"", "", "", ""},
        {"\x81\x40\xd6\xd0", "\u4e02\u4e2d", "\u4e02\u4e2d", "\u4e02\u4e2d"},   // GBK beyond GB2312
        {"\xa1\xa4\xa1\xaa", "\u00b7\u2014", "\u00b7\u2014", "\u00b7\u2014"},
        {"\xd6\xd0\x80\xce\xc4", std::nullopt, "\u4e2d\u6587", "\u4e2d" + R + "\u6587"},
        {"\xd6\xd0\xff\x41", std::nullopt, "\u4e2dA", "\u4e2d" + R + "A"},
        {"\xaa\xa1", std::nullopt, "", R + R},          // user-defined area: no character
        {"\xa2\xe3", std::nullopt, "", R + R},          // the euro sign is GB18030's
        {"\x81\x35\xf4\x37", std::nullopt, "57", R + "5" + R + "7"},   // no four-byte forms
        {"\xd6", std::nullopt, "", R},
    };
    for (const auto& c : cases) expect_modes("gbk", c);
}

// The same modes with GB18030, which adds four-byte forms, the euro sign and the user-defined
// area. Its four-byte range ends at U+10FFFF.
TEST(Gb18030, Modes) {
    const GbCase cases[] = {
        {"", "", "", ""},
        {"\x81\x40\xd6\xd0", "\u4e02\u4e2d", "\u4e02\u4e2d", "\u4e02\u4e2d"},
        {"\xa2\xe3", "\u20ac", "\u20ac", "\u20ac"},
        {"\xaa\xa1", "\ue000", "\ue000", "\ue000"},
        {"\x94\x39\xfc\x36", "\U0001F600", "\U0001F600", "\U0001F600"},
        {"\x81\x30\x81\x30", "\u0080", "\u0080", "\u0080"},
        {"\x84\x31\xa4\x39", "\uffff", "\uffff", "\uffff"},
        {"\xe3\x32\x9a\x35", "\U0010ffff", "\U0010ffff", "\U0010ffff"},
        {"\xe3\x32\x9a\x36", std::nullopt, "2", R + "2" + R},      // past U+10FFFF
        // Python's GB18030-2000 forms of these two, not ICU's 2005 ones.
        {"\xa8\xbc", "\ue7c7", "\ue7c7", "\ue7c7"},
        {"\x81\x35\xf4\x37", "\u1e3f", "\u1e3f", "\u1e3f"},
        {"\xd6\xd0\x80\xce\xc4", std::nullopt, "\u4e2d\u6587", "\u4e2d" + R + "\u6587"},
        {"\xd6\xd0\xff\x41", std::nullopt, "\u4e2dA", "\u4e2d" + R + "A"},
        // A sequence cut off by the end is one error covering the rest.
        {"a\x81\x30", std::nullopt, "a", "a" + R},
        {"a\x81\x30\x81", std::nullopt, "a", "a" + R},
        {"\x84\x31\xa5\x30", std::nullopt, "1", R + "1" + R},
        {"\xd6", std::nullopt, "", R},
    };
    for (const auto& c : cases) expect_modes("gb18030", c);
}

// Both decoders accept GB2312 text in strict mode and give the same UTF-8.
TEST(Gb18030, ChineseText) {
    EXPECT_EQ(charsets::decode_gb18030(kChineseGb2312, OnError::Strict), kChineseUtf8);
    EXPECT_EQ(charsets::decode_gbk(kChineseGb2312, OnError::Strict), kChineseUtf8);
}

// Four threads alternate between the two decoders by t % 2, and each also runs the GB2312 decoder.
// Each thread writes only its own slot, so results needs no lock.
TEST(Gb18030, SeveralThreads) {
    std::vector<std::thread> threads;
    std::vector<std::optional<std::string>> results(4);
    for (std::size_t t = 0; t < results.size(); ++t) {
        // t is captured by value because the loop variable changes before the thread may run;
        // results is shared by reference.
        threads.emplace_back([&, t] {
            results[t] = t % 2 ? charsets::decode_gbk(kChineseGb2312, OnError::Strict)
                               : charsets::decode_gb18030(kChineseGb2312, OnError::Strict);
            (void)charsets::decode_gb2312_dropping(kChineseGb2312);
        });
    }
    // Every thread must finish before results is read.
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, kChineseUtf8);
}

// One input with its expected validity and its outputs after dropping and after replacing.
struct Utf8Case {
    std::string in;
    bool valid;
    std::string dropped;
    std::string replaced;   // R stands for U+FFFD
};

// The search starts from the front each time, which still ends because the replacement bytes
// contain no 'R'. A case can therefore never expect a literal 'R'.
std::string with_replacement(std::string s) {
    for (std::size_t at; (at = s.find('R')) != std::string::npos;) s.replace(at, 1, "\xEF\xBF\xBD");
    return s;
}

// A cut or overlong sequence costs one R per byte, while an encoded surrogate costs a single R for
// all three bytes. A lead byte that breaks off a sequence is kept and starts the next character.
TEST(Utf8, StrictCheckDropAndReplace) {
    const Utf8Case cases[] = {
        {"", true, "", ""},
        {"abc", true, "abc", "abc"},
        {"\u4e2d\U0001F600\u00e9\U0010ffff", true, "\u4e2d\U0001F600\u00e9\U0010ffff", "\u4e2d\U0001F600\u00e9\U0010ffff"},
        {"a\xffz", false, "az", "aRz"},
        {"a\xe4\xb8z", false, "az", "aRRz"},              // cut sequence
        {"\xe4\xb8", false, "", "RR"},
        {"\xc0\xaf", false, "", "RR"},                    // overlong '/'
        {"\xe0\x80\xaf", false, "", "RRR"},              // overlong
        {"\xf0\x80\x80\xaf", false, "", "RRRR"},        // overlong
        {"\xed\xa0\x80x", false, "x", "Rx"},             // encoded surrogate D800: one replacement
        {"\xed\xbf\xbf", false, "", "R"},                // DFFF
        {"\xed\x9f\xbf", true, "\ud7ff", "\ud7ff"},
        {"\xf4\x90\x80\x80", false, "", "RRRR"},        // past U+10FFFF
        {"\xf5\x80\x80\x80", false, "", "RRRR"},
        {"\x80\xbf" "a", false, "a", "RRa"},              // lone continuation bytes
        {"\xe4\xe4\xb8\xad", false, "\u4e2d", "R\u4e2d"},  // the next lead byte is kept
        {"\xc2\xa0\xc2", false, "\u00a0", "\u00a0R"},
    };
    // All three functions see the same input, so validity, dropping and replacement are checked
    // against the same idea of where each error starts and ends.
    for (const auto& c : cases) {
        EXPECT_EQ(charsets::is_valid_utf8(c.in), c.valid) << c.in;
        EXPECT_EQ(charsets::drop_invalid_utf8(c.in), c.dropped) << c.in;
        EXPECT_EQ(charsets::replace_invalid_utf8(c.in), with_replacement(c.replaced)) << c.in;
    }
}

// Code points of one to four UTF-8 bytes round out to their usual forms. A surrogate or a value
// above U+10FFFF is written as U+FFFD instead of being refused.
TEST(Utf8, Append) {
    std::string out;
    for (char32_t cp : {U'a', U'\u00e9', U'\u4e2d', U'\U0001F600', U'\U0010FFFF'}) charsets::append_utf8(out, cp);
    EXPECT_EQ(out, "a\u00e9\u4e2d\U0001F600\U0010FFFF");
    out.clear();
    charsets::append_utf8(out, 0xD800);
    charsets::append_utf8(out, 0x110000);
    EXPECT_EQ(out, "\ufffd\ufffd");
}

struct NameCase {
    const char* name;
    std::optional<char32_t> cp;
};

// Table names and aliases match without regard to case. The algorithmic prefixes and their hex
// digits must be uppercase, take four or five digits, and lie inside the block they name, so
// 004E2D and A000 fail.
TEST(CharFromName, LikePythonNamedEscape) {
    const NameCase cases[] = {
        {"LATIN SMALL LETTER A", U'a'},
        {"latin small letter a", U'a'},
        {"Latin Small Letter A", U'a'},
        {"CJK UNIFIED IDEOGRAPH-4E2D", U'\u4e2d'},
        {"CJK UNIFIED IDEOGRAPH-04E2D", U'\u4e2d'},
        {"HANGUL SYLLABLE GA", U'\uac00'},
        {"cjk compatibility ideograph-f900", U'\uf900'},
        {"FULLWIDTH DIGIT FOUR", U'\uff14'},
        {"GRINNING FACE", U'\U0001F600'},
        // Aliases: corrections, control names, abbreviations.
        {"PRESENTATION FORM FOR VERTICAL RIGHT WHITE LENTICULAR BRACKET", U'\ufe18'},
        {"PRESENTATION FORM FOR VERTICAL RIGHT WHITE LENTICULAR BRAKCET", U'\ufe18'},
        {"LINE FEED", U'\n'},
        {"lf", U'\n'},
        {"NBSP", U'\u00a0'},
        {"BYTE ORDER MARK", U'\ufeff'},
        {"zwnbsp", U'\ufeff'},
        {"NULL", U'\0'},
        // Not names to Python.
        {"", std::nullopt},
        {"LATIN SMALL LETTER A ", std::nullopt},
        {"LATIN  SMALL LETTER A", std::nullopt},
        {"<control-0009>", std::nullopt},
        {"LINE FEED (LF)", std::nullopt},
        {"cjk unified ideograph-4E2D", std::nullopt},     // algorithmic prefixes are case-sensitive
        {"CJK UNIFIED IDEOGRAPH-4e2d", std::nullopt},
        {"CJK UNIFIED IDEOGRAPH-004E2D", std::nullopt},
        {"CJK UNIFIED IDEOGRAPH-A000", std::nullopt},
        {"hangul syllable ga", std::nullopt},
        {"HANGUL SYLLABLE ga", std::nullopt},
        {"TANGUT IDEOGRAPH-17000", std::nullopt},
        {"NO SUCH CHARACTER", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(charsets::char_from_name(c.name), c.cp) << c.name;
    // The s literal keeps the trailing NUL, so the name is 21 bytes long; it must be refused
    // rather than cut at the NUL and matched.
    EXPECT_EQ(charsets::char_from_name("LATIN SMALL LETTER A\0"s), std::nullopt);
}

}  // namespace

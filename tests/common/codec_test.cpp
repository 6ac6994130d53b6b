// Expected values come from Python 3.11 (base64.b64decode, gzip.decompress,
// hashlib).
#include "common/codec.h"

#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

TEST(Base64, Encode) {
    EXPECT_EQ(codec::base64_encode(""), "");
    EXPECT_EQ(codec::base64_encode("a"), "YQ==");
    EXPECT_EQ(codec::base64_encode("ab"), "YWI=");
    EXPECT_EQ(codec::base64_encode("abc"), "YWJj");
    EXPECT_EQ(codec::base64_encode("\x00\x01\x02\x03\x04"s), "AAECAwQ=");
    EXPECT_EQ(codec::base64_encode("\xff\xfe"), "//4=");
    EXPECT_EQ(codec::base64_encode("\u4e2d\u6587"), "5Lit5paH");
}

struct DecodeCase {
    std::string in;
    std::optional<std::string> out;
};

TEST(Base64, DecodeLikePythonB64decode) {
    const DecodeCase cases[] = {
        {"", ""},
        {"YQ==", "a"},
        {"YWJj", "abc"},
        {"YWJjZA==", "abcd"},
        {"YWJ=", "ab"},
        {"5Lit5paH", "\u4e2d\u6587"},
        // Characters outside the alphabet are skipped: line breaks, blanks, others.
        {"YWJj\r\nZGVm", "abcdef"},
        {"YW Jj", "abc"},
        {"YWJjZA==\n", "abcd"},
        {"Y\x00W\xffJj"s, "abc"},
        {"!!!", ""},
        // Padding that completes a quartet ends the data; the rest is ignored.
        {"YQ==YWJj", "a"},
        {"YQ===", "a"},
        {"YWJ=j", "ab"},
        {"YQ==\n-- garbage", "a"},
        {"YWJjZA=\n=", "abcd"},
        // '=' before the second character of a quartet does not count.
        {"=YQ==", "a"},
        {"Y=Q==", "a"},
        {"====", ""},
        // A data character after one '=' starts the count again.
        {"YW=Jj", "abc"},
        {"YQ=x=", "a\x0c"},
        // Incorrect padding.
        {"YQ", std::nullopt},
        {"YQ=", std::nullopt},
        {"YWJ", std::nullopt},
        {"YWJjZA=", std::nullopt},
        {"YWJjZ", std::nullopt},
        {"YQ\n=\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(codec::base64_decode(c.in), c.out) << c.in;
}

TEST(Base64, RoundTrip) {
    std::mt19937 rng(7);
    for (std::size_t size = 0; size < 40; ++size) {
        std::string bytes(size, '\0');
        for (auto& b : bytes) b = static_cast<char>(rng());
        EXPECT_EQ(codec::base64_decode(codec::base64_encode(bytes)), bytes);
    }
}

// Blanks and line breaks anywhere, and '=' where it does not count (before
// the third character of a quartet), leave a long text's bytes as they are;
// "==" after the second character of a quartet ends the data there.
TEST(Base64, DecodeLongTextsWithNoiseAtEveryPlace) {
    std::mt19937 rng(5);
    std::string bytes(30, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    const std::string text = codec::base64_encode(bytes);   // 40 characters, no padding
    for (std::size_t at = 0; at <= text.size(); ++at) {
        SCOPED_TRACE(at);
        const auto with = [&](const std::string& noise) { return text.substr(0, at) + noise + text.substr(at); };
        EXPECT_EQ(codec::base64_decode(with("\r\n")), bytes);
        EXPECT_EQ(codec::base64_decode(with(" !")), bytes);
        if (at % 4 < 2) {
            EXPECT_EQ(codec::base64_decode(with("=")), bytes);
        } else if (at % 4 == 2) {
            EXPECT_EQ(codec::base64_decode(with("==")), bytes.substr(0, at / 4 * 3 + 1));
        } else {
            EXPECT_EQ(codec::base64_decode(with("=")), bytes.substr(0, at / 4 * 3 + 2));
        }
    }
}

// gzip.compress(b"hello ", mtime=0) and gzip.compress(b"world", mtime=0).
const std::string kHello =
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\x57\x00\x00\xf6\xf9\x81\xed\x06\x00\x00\x00"s;
const std::string kWorld =
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x2b\xcf\x2f\xca\x49\x01\x00\x43\x11\x77\x3a\x05\x00\x00\x00"s;

TEST(Gzip, PythonMembers) {
    EXPECT_EQ(codec::gzip_decompress(kHello), "hello ");
    EXPECT_EQ(codec::gzip_decompress(kHello + kWorld), "hello world");
    // Zero bytes after a member are skipped, also between members.
    EXPECT_EQ(codec::gzip_decompress(kHello + kWorld + "\0\0"s), "hello world");
    EXPECT_EQ(codec::gzip_decompress(kHello + "\0\0"s + kWorld), "hello world");
    // As gzip.decompress(b""): nothing in, nothing out.
    EXPECT_EQ(codec::gzip_decompress(""), "");
}

TEST(Gzip, BrokenStreamsFail) {
    EXPECT_EQ(codec::gzip_decompress(kHello.substr(0, kHello.size() - 1)), std::nullopt);   // truncated trailer
    EXPECT_EQ(codec::gzip_decompress(kHello.substr(0, 10)), std::nullopt);                  // header only
    EXPECT_EQ(codec::gzip_decompress(kHello + kWorld.substr(0, 15)), std::nullopt);          // second one cut
    EXPECT_EQ(codec::gzip_decompress(kHello + "x"), std::nullopt);                           // trailing garbage
    EXPECT_EQ(codec::gzip_decompress(kHello + "\x1f"), std::nullopt);
    EXPECT_EQ(codec::gzip_decompress("\0"s + kHello), std::nullopt);                         // zeros first
    EXPECT_EQ(codec::gzip_decompress("hello"), std::nullopt);
    std::string bad_crc = kHello;
    bad_crc[bad_crc.size() - 8] ^= 1;
    EXPECT_EQ(codec::gzip_decompress(bad_crc), std::nullopt);
    std::string bad_length = kHello;
    bad_length[bad_length.size() - 4] ^= 1;
    EXPECT_EQ(codec::gzip_decompress(bad_length), std::nullopt);
}

TEST(Gzip, RoundTripAndOutputCap) {
    std::mt19937 rng(11);
    std::string bytes(300000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 7 == 0 ? rng() : 'a' + i % 13);
    const std::string packed = codec::gzip_compress(bytes);
    ASSERT_GE(packed.size(), 18u);
    EXPECT_EQ(packed.substr(0, 3), "\x1f\x8b\x08");
    EXPECT_LT(packed.size(), bytes.size());
    EXPECT_EQ(codec::gzip_decompress(packed), bytes);
    EXPECT_EQ(codec::gzip_decompress(packed + packed), bytes + bytes);

    EXPECT_EQ(codec::gzip_decompress(packed, bytes.size()), bytes);        // exactly at the cap
    EXPECT_EQ(codec::gzip_decompress(packed, bytes.size() - 1), std::nullopt);
    EXPECT_EQ(codec::gzip_decompress(packed + packed, bytes.size() + 5), std::nullopt);
    EXPECT_EQ(codec::gzip_decompress(kHello + kWorld, 11), "hello world");
    EXPECT_EQ(codec::gzip_decompress(kHello + kWorld, 10), std::nullopt);
    EXPECT_EQ(codec::gzip_decompress(kHello, 0), std::nullopt);

    // A small bomb: 50 MB of zeros stop at the cap.
    const std::string bomb = codec::gzip_compress(std::string(50u * 1024u * 1024u, '\0'));
    EXPECT_LT(bomb.size(), 100000u);
    EXPECT_EQ(codec::gzip_decompress(bomb, 1024u * 1024u), std::nullopt);

    EXPECT_EQ(codec::gzip_decompress(codec::gzip_compress("")), "");
}

// One buffer serves call after call: what an earlier, larger output left in
// it neither shows in a later one nor lifts a later call's cap.
TEST(Codec, ReusedBuffersHoldOnlyTheLatestOutput) {
    std::string buffer;
    const std::string large(5000, 'x');
    ASSERT_EQ(codec::base64_decode_into(codec::base64_encode(large), buffer), large.size());
    const auto small = codec::base64_decode_into("YWJj", buffer);
    ASSERT_EQ(small, 3u);
    EXPECT_EQ(buffer.substr(0, *small), "abc");
    EXPECT_EQ(codec::base64_decode_into("YQ", buffer), std::nullopt);

    std::string inflated;
    ASSERT_EQ(codec::gzip_decompress_into(codec::gzip_compress(large), large.size(), inflated), large.size());
    const auto hello = codec::gzip_decompress_into(kHello + kWorld, 11, inflated);
    ASSERT_EQ(hello, 11u);
    EXPECT_EQ(inflated.substr(0, *hello), "hello world");
    EXPECT_EQ(codec::gzip_decompress_into(kHello + kWorld, 10, inflated), std::nullopt);
    EXPECT_EQ(codec::gzip_decompress_into(kHello, 0, inflated), std::nullopt);
    EXPECT_EQ(codec::gzip_decompress_into("", 0, inflated), 0u);
}

TEST(Digest, Md5AndSha256) {
    EXPECT_EQ(codec::md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(codec::md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(codec::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace

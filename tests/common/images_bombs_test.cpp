// Pictures made to exhaust the decoder: huge declared sizes and endless
// animations are refused or cut to their first frame at once, whatever the
// machine's image-library policy says, while ordinary pictures beside them
// still decode.
#include <gtest/gtest.h>

#include <Magick++.h>

#include <future>
#include <vector>

#include "common/images.h"
#include "picture_fixtures.h"

namespace {

namespace pf = picture_fixtures;

TEST(ImageLimits, TheProgramSetsItsOwnLimits) {
    images::init_magick();
    // The library keeps the lower of a policy's value and the one set: every
    // limit of the program lies below the usual policies.
    EXPECT_EQ(Magick::ResourceLimits::width(), images::kLimits.width);
    EXPECT_EQ(Magick::ResourceLimits::height(), images::kLimits.height);
    EXPECT_EQ(Magick::ResourceLimits::area(), images::kLimits.area);
    EXPECT_EQ(Magick::ResourceLimits::memory(), images::kLimits.memory);
    EXPECT_EQ(Magick::ResourceLimits::map(), images::kLimits.map);
    EXPECT_EQ(Magick::ResourceLimits::disk(), 0u) << "no temporary files for pictures";
    EXPECT_EQ(Magick::ResourceLimits::listLength(), images::kLimits.frames);
    // The largest picture let through fits in the memory, with a colour index.
    EXPECT_LE(images::kMaxPixels * 10, images::kLimits.memory);
}

TEST(ImageLimits, SizesBeyondTheBoundsAreRefusedFromTheHeader) {
    const struct { std::uint32_t width; std::uint32_t height; bool within; } cases[] = {
        {5000, 5000, true},     {5000, 5001, false},  {16000, 1562, true}, {16001, 1, false},
        {1, 16001, false},      {9000, 200, true},    {65500, 65500, false},
    };
    for (const auto& c : cases) {
        const std::string header = pf::png_bomb(c.width, 1).substr(0, 33);   // signature and header chunk
        std::string bytes = header;
        // The height as declared, written over the one-row header.
        for (int i = 0; i < 4; ++i) bytes[20 + i] = static_cast<char>((c.height >> (24 - 8 * i)) & 0xFF);
        const auto declared = images::declared_size(bytes);
        ASSERT_TRUE(declared);
        EXPECT_EQ(declared->width, c.width);
        EXPECT_EQ(declared->height, c.height);
        EXPECT_EQ(images::within_bounds(*declared), c.within) << c.width << "x" << c.height;
    }
}

// How many of the decoding paths decode the bytes: the catalogue's cards and
// preview, the goods card, and the listing pictures' decoder.
constexpr int kPaths = 4;
int paths_decoding(const std::string& bytes) {
    int decoded = 0;
    decoded += images::decode_resized(bytes, 120, 120).has_value();
    decoded += images::decode_resized(bytes, 380, 380).has_value();
    decoded += images::decode(bytes).has_value();
    Magick::Image image;
    decoded += images::read_magick(image, bytes).has_value();
    return decoded;
}

// A raw profile in a text chunk: its length is declared in the text.
std::string raw_profile(std::uint64_t declared) {
    return pf::text_chunk("Raw profile type exif", "\nexif\n" + std::to_string(declared) + "\n4578696600\n");
}

// Small files that declare, or need, far more memory or work than they hold:
// each fails, or shows without what it declares, at once in every decoding
// path, while ordinary pictures decode beside it.
TEST(ImageLimits, BombsFailOrShowAtOnceWhileOrdinaryPicturesDecode) {
    images::init_magick();
    const struct { const char* what; std::string bytes; bool shows; } bombs[] = {
        {"11000 x 11000 PNG", pf::png_bomb(11000, 11000), false},
        {"16000 x 16000 PNG", pf::png_bomb(16000, 16000), false},
        {"JPEG header claiming 65500 x 65500", pf::jpeg_claiming(65500, 65500), false},
        {"a text declaring 2,000,000,000 bytes of profile", pf::png_with_chunk("tEXt", raw_profile(2'000'000'000)), true},
        {"a text declaring 4,294,967,295 bytes of profile", pf::png_with_chunk("tEXt", raw_profile(4'294'967'295)), true},
        {"eight such texts", pf::png_with_chunk("tEXt", raw_profile(2'000'000'000), 8), true},
        {"a compressed text inflating to 1 GB", pf::png_with_chunk("zTXt", pf::ztxt_chunk("Comment", 1u << 30)), true},
        {"a progressive JPEG with its last scan repeated 1,000 times", pf::progressive_jpeg(2000, 2000, 1000), false},
        // Its first frame alone would take the decoder twice the memory allowed.
        {"a WebP of 99 frames of 4999 x 5000", pf::webp_of_frames(99, 4999, 5000), false},
    };
    std::vector<std::string> ordinary;
    for (const char* magick : {"PNG", "JPEG", "GIF", "WEBP", "BMP3"}) ordinary.push_back(pf::two_colour(magick));
    for (const auto& bomb : bombs) {
        // The ordinary pictures decode on other workers at the same time.
        std::vector<std::future<bool>> others;
        for (const std::string& bytes : ordinary)
            others.push_back(std::async(std::launch::async, [&bytes] {
                bool all = true;
                for (int i = 0; i < 20; ++i) all &= images::decode_resized(bytes, 120, 120).has_value();
                return all;
            }));
        int decoded = -1;
        const pf::Cost cost = pf::measure([&] { decoded = paths_decoding(bomb.bytes); });
        EXPECT_EQ(decoded, bomb.shows ? kPaths : 0) << bomb.what;
        EXPECT_LT(cost.seconds, 1.0) << bomb.what;
        EXPECT_LT(cost.megabytes, 200.0) << bomb.what;
        for (auto& other : others) EXPECT_TRUE(other.get()) << "beside " << bomb.what;
        if (!bomb.shows) continue;
        const auto image = images::decode(bomb.bytes);
        ASSERT_TRUE(image) << bomb.what;
        EXPECT_EQ(image->size(), QSize(8, 6)) << bomb.what;
        EXPECT_GT(image->pixelColor(2, 2).red(), 200) << bomb.what;
    }
}

TEST(ImageFrames, AnAnimationDecodesItsFirstFrame) {
    images::init_magick();
    // Three frames: red, green, blue.
    std::vector<Magick::Image> frames;
    for (const char* colour : {"red", "lime", "blue"}) {
        frames.emplace_back(Magick::Geometry(8, 6), Magick::Color(colour));
        frames.back().magick("GIF");
    }
    Magick::Blob blob;
    Magick::writeImages(frames.begin(), frames.end(), &blob, true);
    std::string three(static_cast<const char*>(blob.data()), blob.length());
    three.pop_back();   // the trailer
    // A second frame that no decoder could hold.
    std::string huge_second = pf::gif_of_frames(1);
    huge_second.pop_back();
    huge_second += std::string("\x2C\x00\x00\x00\x00\xFF\xFF\xFF\xFF\x00\x02\x02\x44\x01\x00", 15);
    const struct { const char* what; std::string bytes; QSize size; } cases[] = {
        {"three frames", three + ";", QSize(8, 6)},
        {"three frames and a broken fourth", three + "\x2C\x00\x00\x00\x00\x08\x00\x06\x00\x00\x02\xFF;", QSize(8, 6)},
        {"a second frame of 65535 x 65535", huge_second + ";", QSize(1, 1)},
        {"100,000 frames", pf::gif_of_frames(100'000), QSize(1, 1)},
        {"a WebP of five frames", pf::webp_of_frames(5), QSize(1, 1)},
        {"a WebP of 100,000 frames", pf::webp_of_frames(100'000), QSize(1, 1)},
    };
    for (const auto& c : cases) {
        std::optional<QImage> decoded;
        const pf::Cost cost = pf::measure([&] { decoded = images::decode(c.bytes); });
        ASSERT_TRUE(decoded) << c.what;
        EXPECT_EQ(decoded->size(), c.size) << c.what;
        EXPECT_LT(cost.seconds, 1.0) << c.what;
        EXPECT_LT(cost.megabytes, 200.0) << c.what;
        const auto square = images::decode_resized(c.bytes, 4, 4);
        ASSERT_TRUE(square) << c.what;
        if (c.size == QSize(8, 6)) {
            const QColor first = square->pixelColor(2, 2);
            EXPECT_GT(first.red(), 200) << c.what;
            EXPECT_LT(first.green(), 60) << c.what;
        }
    }
}

}  // namespace

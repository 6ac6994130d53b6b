// Pictures from outside: only the five raster formats are ever decoded, each
// by the decoder its signature names; everything else is a failed picture.
#include <gtest/gtest.h>

#include <Magick++.h>

#include <fstream>
#include <functional>

#include "common/images.h"
#include "picture_fixtures.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string picture(const char* magick) { return picture_fixtures::two_colour(magick); }

void save(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

TEST(Images, EveryAllowedFormatIsDecodedFromBytesAndFromFiles) {
    Magick::InitializeMagick(nullptr);
    TempDir dir;
    const struct { const char* magick; images::Format format; } cases[] = {
        {"PNG", images::Format::Png},   {"JPEG", images::Format::Jpeg}, {"GIF", images::Format::Gif},
        {"WEBP", images::Format::Webp}, {"BMP", images::Format::Bmp},
    };
    for (const auto& c : cases) {
        const std::string bytes = picture(c.magick);
        EXPECT_EQ(images::sniff(bytes), c.format) << c.magick;
        const auto image = images::decode(bytes);
        ASSERT_TRUE(image) << c.magick;
        EXPECT_EQ(image->size(), QSize(8, 6)) << c.magick;
        const QColor left = image->pixelColor(1, 3);
        const QColor right = image->pixelColor(6, 3);
        EXPECT_GT(left.red(), 200) << c.magick;
        EXPECT_LT(left.blue(), 60) << c.magick;
        EXPECT_GT(right.blue(), 200) << c.magick;

        const auto square = images::decode_resized(bytes, 4, 4);
        ASSERT_TRUE(square) << c.magick;
        EXPECT_EQ(square->size(), QSize(4, 4)) << c.magick;

        const fs::path file = dir / (std::string("p.") + c.magick);
        save(file, bytes);
        const auto loaded = images::load_file(file);
        ASSERT_TRUE(loaded) << c.magick;
        EXPECT_EQ(loaded->size(), QSize(8, 6)) << c.magick;
        const auto scaled = images::load_scaled_to_width(file, 16);
        ASSERT_TRUE(scaled) << c.magick;
        EXPECT_EQ(scaled->size(), QSize(16, 12)) << c.magick;
    }
}

TEST(Images, OtherReadersNeverRunOnOutsideBytes) {
    Magick::InitializeMagick(nullptr);
    TempDir dir;
    // A local picture that a vector drawing would pull in and show.
    const fs::path local = dir / "local.png";
    save(local, picture("PNG"));
    const std::string href = local.string();
    const struct { const char* what; std::string bytes; } cases[] = {
        {"SVG pulling in a local file",
         "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
         "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"8\" height=\"6\">"
         "<image xlink:href=\"" + href + "\" x=\"0\" y=\"0\" width=\"8\" height=\"6\"/></svg>\n"},
        {"plain SVG", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"6\"><rect width=\"8\" height=\"6\" fill=\"red\"/></svg>"},
        {"MVG", "push graphic-context\nviewbox 0 0 8 6\nfill red\nrectangle 0,0 8,6\n"
                "image over 0,0 8,6 '" + local.string() + "'\npop graphic-context\n"},
        {"MSL", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<image>\n<read filename=\"" + local.string() +
                    "\"/>\n</image>\n"},
        {"pixel text", "# ImageMagick pixel enumeration: 1,1,255,srgb\n0,0: (255,0,0)  #FF0000  red\n"},
        {"text body", "just some text, not a picture\n"},
        {"HTML error page", "<html><body>404 Not Found</body></html>"},
        {"empty", ""},
        // A right signature on the wrong content: the named decoder refuses it.
        {"SVG behind a PNG signature", "\x89PNG\r\n\x1a\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"6\"/>"},
        {"SVG behind a BMP signature", "BM<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"6\"/>"},
        {"cut-off JPEG", picture("JPEG").substr(0, 4)},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(images::decode(c.bytes)) << c.what;
        EXPECT_FALSE(images::decode_resized(c.bytes, 4, 4)) << c.what;
        const fs::path file = dir / "picture.svg";
        save(file, c.bytes);
        EXPECT_FALSE(images::load_file(file)) << c.what;
        EXPECT_FALSE(images::load_scaled_to_width(file, 16)) << c.what;
        Magick::Image image;
        EXPECT_FALSE(images::read_magick(image, c.bytes)) << c.what;
    }
}


// Red on the left, blue on the right, as picture() draws it.
void expect_red_and_blue(const QImage& image, const std::string& what) {
    const QColor left = image.pixelColor(image.width() / 8, image.height() / 2);
    const QColor right = image.pixelColor(image.width() * 7 / 8, image.height() / 2);
    EXPECT_GT(left.red(), 200) << what << " left " << left.name().toStdString();
    EXPECT_LT(left.green(), 60) << what << " left " << left.name().toStdString();
    EXPECT_LT(left.blue(), 60) << what << " left " << left.name().toStdString();
    EXPECT_LT(right.red(), 60) << what << " right " << right.name().toStdString();
    EXPECT_GT(right.blue(), 200) << what << " right " << right.name().toStdString();
}

using picture_fixtures::red_and_blue;

TEST(Images, HeadersDeclareTheSizeThatDecodes) {
    Magick::InitializeMagick(nullptr);
    struct Case {
        const char* what;
        std::string magick;
        std::function<void(Magick::Image&)> set_up;
    };
    const auto none = [](Magick::Image&) {};
    const Case cases[] = {
        {"PNG", "PNG", none},
        {"interlaced PNG", "PNG", [](Magick::Image& i) { i.interlaceType(Magick::PlaneInterlace); }},
        {"baseline JPEG", "JPEG", none},
        {"progressive JPEG", "JPEG", [](Magick::Image& i) { i.interlaceType(Magick::PlaneInterlace); }},
        {"JPEG with a comment before its frame", "JPEG", [](Magick::Image& i) { i.comment("a comment"); }},
        {"GIF", "GIF", none},
        {"GIF with a comment block", "GIF", [](Magick::Image& i) { i.comment("a comment"); }},
        {"lossless WebP", "WEBP", [](Magick::Image& i) { i.defineValue("webp", "lossless", "true"); }},
        {"lossy WebP", "WEBP", none},
        {"WebP with alpha", "WEBP", [](Magick::Image& i) { i.matte(true); }},
        {"Windows v3 BMP", "BMP3", none},
        {"Windows v5 BMP", "BMP", none},
        {"OS/2 BMP", "BMP2", none},
    };
    for (const auto& c : cases) {
        Magick::Image image = red_and_blue(37, 23);
        c.set_up(image);
        const std::string bytes = picture_fixtures::encode(image, c.magick);
        const auto declared = images::declared_size(bytes);
        ASSERT_TRUE(declared) << c.what;
        EXPECT_EQ(declared->width, 37u) << c.what;
        EXPECT_EQ(declared->height, 23u) << c.what;
        const auto decoded = images::decode(bytes);
        ASSERT_TRUE(decoded) << c.what;
        EXPECT_EQ(decoded->size(), QSize(37, 23)) << c.what;
    }
    // A header cut before its size declares nothing.
    for (const char* magick : {"PNG", "JPEG", "GIF", "WEBP", "BMP3"}) {
        const std::string bytes = picture(magick);
        EXPECT_FALSE(images::declared_size(bytes.substr(0, 12))) << magick;
    }
}

// Ordinary tools write Windows v3 bitmaps in every depth, and some OS/2 ones;
// the library names those apart from the later Windows ones.
TEST(Images, EveryKindOfBmpDecodes) {
    Magick::InitializeMagick(nullptr);
    struct Case {
        const char* what;
        std::string magick;
        std::function<void(Magick::Image&)> set_up;
        bool colour;
    };
    const Case cases[] = {
        {"24-bit", "BMP3", [](Magick::Image& i) { i.type(Magick::TrueColorType); }, true},
        {"32-bit", "BMP3", [](Magick::Image& i) { i.matte(true); i.defineValue("bmp3", "alpha", "true"); }, true},
        {"8-bit palette", "BMP3", [](Magick::Image& i) { i.type(Magick::PaletteType); }, true},
        {"8-bit run-length coded", "BMP3",
         [](Magick::Image& i) { i.type(Magick::PaletteType); i.compressType(Magick::RLECompression); }, true},
        {"1-bit", "BMP3", [](Magick::Image& i) { i.type(Magick::BilevelType); }, false},
        {"OS/2", "BMP2", [](Magick::Image&) {}, true},
        {"Windows v5", "BMP", [](Magick::Image&) {}, true},
    };
    for (const auto& c : cases) {
        Magick::Image image = red_and_blue(16, 8);
        c.set_up(image);
        const std::string bytes = picture_fixtures::encode(image, c.magick);
        const auto decoded = images::decode(bytes);
        ASSERT_TRUE(decoded) << c.what;
        EXPECT_EQ(decoded->size(), QSize(16, 8)) << c.what;
        if (c.colour) expect_red_and_blue(*decoded, c.what);
        const auto square = images::decode_resized(bytes, 4, 4);
        ASSERT_TRUE(square) << c.what;
        EXPECT_EQ(square->size(), QSize(4, 4)) << c.what;
    }
}

// A JPEG cut short shows grey below the cut: it is a failed picture, whether
// the decoder reports the cut in capitals or not.
TEST(Images, JpegsCutShortFail) {
    Magick::InitializeMagick(nullptr);
    Magick::Image image = red_and_blue(64, 64);
    image.addNoise(Magick::GaussianNoise);
    image.quality(90);
    const std::string whole = picture_fixtures::encode(image, "JPEG");
    ASSERT_TRUE(images::decode(whole));
    const std::string half = whole.substr(0, whole.size() / 2);
    const struct { const char* what; std::string bytes; } cases[] = {
        // "Corrupt JPEG data: premature end of data segment"
        {"cut, then an end marker", half + "\xFF\xD9"},
        // "Premature end of JPEG file"
        {"cut", half},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(images::decode(c.bytes)) << c.what;
        EXPECT_FALSE(images::decode_resized(c.bytes, 4, 4)) << c.what;
        Magick::Image read;
        EXPECT_FALSE(images::read_magick(read, c.bytes)) << c.what;
    }
}

TEST(Images, CmykJpegsShowTheirColours) {
    Magick::InitializeMagick(nullptr);
    Magick::Image image = red_and_blue(16, 8);
    image.colorSpace(Magick::CMYKColorspace);
    const std::string bytes = picture_fixtures::encode(image, "JPEG");
    Magick::Image stored;
    ASSERT_TRUE(images::read_magick(stored, bytes));
    ASSERT_EQ(stored.colorSpace(), Magick::CMYKColorspace);
    const auto decoded = images::decode(bytes);
    ASSERT_TRUE(decoded);
    expect_red_and_blue(*decoded, "decoded");
    const auto square = images::decode_resized(bytes, 8, 8);
    ASSERT_TRUE(square);
    expect_red_and_blue(*square, "decoded and resized");
}

// The JPEG decoder scales while it decodes, to the size it is asked for; a
// side shorter than twice the wanted size must not be scaled up.
TEST(Images, JpegsOfAnyShapeDecodeResized) {
    Magick::InitializeMagick(nullptr);
    const struct { size_t width; size_t height; } cases[] = {
        {9000, 200}, {200, 9000}, {100, 50}, {239, 241}, {2000, 1500},
    };
    for (const auto& c : cases) {
        Magick::Image image = red_and_blue(c.width, c.height);
        const std::string bytes = picture_fixtures::encode(image, "JPEG");
        const auto square = images::decode_resized(bytes, 120, 120);
        ASSERT_TRUE(square) << c.width << "x" << c.height;
        EXPECT_EQ(square->size(), QSize(120, 120));
        expect_red_and_blue(*square, std::to_string(c.width) + "x" + std::to_string(c.height));
    }
}

}  // namespace

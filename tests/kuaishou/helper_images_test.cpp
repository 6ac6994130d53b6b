/*
 * Tests Helper's picture functions. The img_rar tests fetch pictures from a local HTTP server
 * fixture that serves registered bytes, counts hits per name and records the last User-Agent.
 * Because the working directory is a temporary folder, the img output folder is created inside it.
 * The resize_to_3_4_crop tests write input files into a temporary folder and read the results
 * back. Pictures are built by test_pictures::make and read back by test_pictures::read.
 */
#include "kuaishou/helper.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>

#include <gtest/gtest.h>

#include "picture_fixture.h"
#include "picture_fixtures.h"
#include "temp_dir.h"
#include "test_server.h"

namespace {

namespace fs = std::filesystem;
using test_pictures::make;
using test_pictures::read;
using test_pictures::rgb;

// A picture server: GET /<name> serves the registered bytes and counts hits.
class PictureServer : public ::testing::Test {
protected:
    TempDir dir;
    // cwd is declared after dir so the folder exists before the working directory moves into it.
    // Members are destroyed in reverse order, so the old directory is restored before the folder
    // is removed.
    ScopedWorkdir cwd{dir.path()};
    TestServer server;
    // mu guards bodies, hits and user_agent, which the server's handler changes while the test
    // reads them.
    std::mutex mu;
    std::map<std::string, std::string> bodies;
    std::map<std::string, int> hits;
    std::string user_agent;
    Helper helper;

    void SetUp() override {
        // Hits are counted even for unregistered names, which get a 404 HTML page; the failure
        // tests rely on this to count retries of a missing picture.
        server.server().Get(R"(/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mu);
            const std::string name = req.matches[1];
            ++hits[name];
            user_agent = req.get_header_value("User-Agent");
            if (!bodies.count(name)) {
                res.status = 404;
                res.set_content("<html><body>not found</body></html>", "text/html");
                return;
            }
            res.set_content(bodies[name], "application/octet-stream");
        });
        server.start();
    }
    std::string serve(const std::string& name, std::string bytes) {
        std::lock_guard lock(mu);
        bodies[name] = std::move(bytes);
        return server.base() + name;
    }
    int hit_count(const std::string& name) {
        std::lock_guard lock(mu);
        return hits[name];
    }
    // Gives 0 when the img folder was never created.
    std::size_t files_in_img() {
        std::error_code ec;
        if (!fs::exists(dir / "img")) return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir / "img"), fs::directory_iterator()));
    }
};

using ImgRar = PictureServer;

// Type 1 ends square, type 2 and type 0 keep the input size, and every output is a JPEG at quality
// 60. For example, 400 x 300 with type 1 becomes 450 x 450.
TEST_F(ImgRar, WidensAndCutsTheTopLeftSquare) {
    struct Case {
        int w, h, type;
        int out_w, out_h;
    } cases[] = {
        {400, 300, 1, 450, 450}, {1000, 800, 1, 800, 800}, {800, 1000, 1, 800, 800}, {500, 500, 1, 600, 600},
        {300, 400, 1, 600, 600}, {281, 281, 1, 599, 599},  {291, 291, 1, 599, 599},  {582, 582, 1, 599, 599},
        {400, 300, 2, 400, 300}, {1000, 800, 0, 1000, 800},
    };
    // File names are digits, a dot and more digits, then a version-4 UUID, then .jpg.
    const std::regex name(R"(\d+\.\d+[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.jpg)");
    for (const auto& c : cases) {
        const std::string label = std::to_string(c.w) + "x" + std::to_string(c.h) + " type " + std::to_string(c.type);
        const std::string path = helper.img_rar(serve("pic", make(c.w, c.h, "JPEG")), c.type);
        ASSERT_NE(path, "-1") << label;
        EXPECT_EQ(fs::path(path).parent_path(), fs::current_path() / "img") << path;
        EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(), name)) << path;
        const auto out = read(path);
        EXPECT_EQ(out.width, c.out_w) << label;
        EXPECT_EQ(out.height, c.out_h) << label;
        EXPECT_EQ(out.magick, "JPEG");
        EXPECT_EQ(out.quality, 60u) << label;
        if (c.type == 1 && c.w != c.h) {
            // The right and bottom bands are cut away from the long side.
            const auto corner = rgb(out.image, out.width - 3, out.height - 3);
            if (c.w > c.h) EXPECT_LT(corner[2], 60) << label;
            else EXPECT_LT(corner[1], 60) << label;
        }
    }
    // The last request must have been sent with this browser User-Agent.
    EXPECT_EQ(user_agent,
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/119.0.0.0");
}

TEST_F(ImgRar, ConvertsPaletteAndAlphaToRgbAndKeepsGrey) {
    struct Case {
        const char* format;
        const char* mode;
        bool gray;
    } cases[] = {{"PNG", "RGBA", false}, {"PNG", "P", false}, {"PNG", "RGB", false}, {"JPEG", "L", true},
                 {"PNG", "L", true}};
    for (const auto& c : cases) {
        // Type 2 keeps the 640 width. RGBA, palette and RGB inputs must come out colour without
        // alpha, while grey inputs stay grey.
        const std::string path = helper.img_rar(serve("pic", make(640, 640, c.format, c.mode)), 2);
        ASSERT_NE(path, "-1") << c.format << " " << c.mode;
        const auto out = read(path);
        EXPECT_EQ(out.gray, c.gray) << c.format << " " << c.mode;
        EXPECT_FALSE(out.alpha) << c.mode;
        EXPECT_EQ(out.width, 640);
    }
}

// A picture that decodes with only a warning is a picture: written on the
// first download.
TEST_F(ImgRar, PicturesReadWithAWarningAreWritten) {
    std::string jpeg = make(64, 48, "JPEG");
    // The end marker must be the last two bytes so the stray bytes are inserted just before it.
    ASSERT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9");
    jpeg.insert(jpeg.size() - 2, "\x12\x34");   // two stray bytes before the end marker

    std::string png = make(64, 48, "PNG");
    // A text chunk after the header chunk, its checksum wrong.
    const std::string text("tEXtComment\0hello", 17);
    // Offset 33 is after the 8-byte PNG signature and the 25-byte IHDR chunk (4 length, 4 type, 13
    // data, 4 CRC). The new chunk declares 13 data bytes, matching "Comment\0hello" after its
    // "tEXt" type, and its CRC is four zero bytes.
    png.insert(8 + 25, std::string("\0\0\0\x0d", 4) + text + std::string("\0\0\0\0", 4));

    const std::pair<const char*, std::string> cases[] = {{"strayjpeg", jpeg}, {"badcrcpng", png}};
    for (const auto& [name, body] : cases) {
        const std::string path = helper.img_rar(serve(name, body), 2);
        ASSERT_NE(path, "-1") << name;
        // One hit means the picture was accepted on the first attempt, with no retry.
        EXPECT_EQ(hit_count(name), 1) << name;
        const auto out = read(path);
        EXPECT_EQ(out.width, 64) << name;
        EXPECT_EQ(out.height, 48) << name;
    }
}

// The alpha goes before the widening: a transparent white area stays white.
TEST_F(ImgRar, TransparentAreaStaysItsColourWhenWidened) {
    const int w = 300, h = 200;
    std::string pixels;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) pixels += x < w / 2 ? std::string("\xFF\xFF\xFF\x00", 4) : std::string("\xDC\0\0\xFF", 4);
    Magick::Image image(w, h, "RGBA", Magick::CharPixel, pixels.data());
    image.type(Magick::TrueColorMatteType);
    // Colour type 6 with depth 8 makes the served PNG an 8-bit RGBA file, so the alpha channel
    // reaches img_rar.
    image.defineValue("png", "color-type", "6");
    image.depth(8);
    image.magick("PNG");
    Magick::Blob blob;
    image.write(&blob);

    const std::string path =
        helper.img_rar(serve("halfclear", std::string(static_cast<const char*>(blob.data()), blob.length())), 1);
    ASSERT_NE(path, "-1");
    const auto out = read(path);
    ASSERT_EQ(out.width, 400);   // widened to 600 x 400, then the left square
    ASSERT_EQ(out.height, 400);
    // x 5, 150 and 280 fall in the widened transparent half, which must come out near white rather
    // than black; x 360 falls in the red half.
    for (int x : {5, 150, 280}) {
        const auto c = rgb(out.image, x, 200);
        EXPECT_GT(c[0], 235) << x;
        EXPECT_GT(c[1], 235) << x;
        EXPECT_GT(c[2], 235) << x;
    }
    const auto red = rgb(out.image, 360, 200);
    EXPECT_GT(red[0], 180);
    EXPECT_LT(red[1], 40);
}

// requests is the number of hits expected before img_rar gives up. Three means every attempt was
// made, while the GIF is refused after one. The img folder must exist afterwards but hold no file.
TEST_F(ImgRar, FailuresAreRetriedAtOnceAndEndInMinusOne) {
    struct Case {
        const char* name;
        std::string body;
        int requests;
    } cases[] = {
        {"html", "", 3},                                  // 404 page: fails at decoding
        {"gif", make(50, 50, "GIF"), 1},                  // refused at once
        {"greyalpha", make(50, 50, "PNG", "LA"), 3},      // JPEG cannot hold it
        {"bmp", make(50, 50, "BMP"), 3},                  // not a format a listing picture comes in
        {"cutjpeg", make(200, 150, "JPEG").substr(0, 700), 3},   // cut short: only part of a picture
        {"cutpng", make(200, 150, "PNG").substr(0, 300), 3},
        {"huge", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(21u * 1024u * 1024u, 'x'), 3},
    };
    for (const auto& c : cases) {
        // An empty body leaves the name unregistered, so the server answers with its 404 page.
        const std::string url = c.body.empty() ? server.base() + c.name : serve(c.name, c.body);
        EXPECT_EQ(helper.img_rar(url, 1), "-1") << c.name;
        EXPECT_EQ(hit_count(c.name), c.requests) << c.name;
    }
    EXPECT_TRUE(fs::is_directory(dir / "img"));
    EXPECT_EQ(files_in_img(), 0u);
}

// Pictures whose header declares more than any listing picture are refused
// before decoding: each attempt fails at once.
TEST_F(ImgRar, PictureBombsFailAtOnce) {
    const struct { const char* name; std::string body; } cases[] = {
        {"pngbomb", picture_fixtures::png_bomb(11000, 11000)},
        {"jpegbomb", picture_fixtures::jpeg_claiming(65500, 65500)},
    };
    for (const auto& c : cases) {
        const std::string url = serve(c.name, c.body);
        std::string result;
        // Each of the three attempts must fail quickly: the whole call has to take under a second
        // and under 200 MB.
        const picture_fixtures::Cost cost = picture_fixtures::measure([&] { result = helper.img_rar(url, 1); });
        EXPECT_EQ(result, "-1") << c.name;
        EXPECT_EQ(hit_count(c.name), 3) << c.name;
        EXPECT_LT(cost.seconds, 1.0) << c.name;
        EXPECT_LT(cost.megabytes, 200.0) << c.name;
    }
    EXPECT_EQ(files_in_img(), 0u);
}

// A CMYK listing picture keeps its colours: red stays red.
TEST_F(ImgRar, CmykPictureKeepsItsColours) {
    // A solid red picture is converted to CMYK and served as a JPEG. The output is converted back
    // to sRGB before its pixel is read.
    Magick::Image cmyk(Magick::Geometry(700, 500), Magick::Color("red"));
    cmyk.colorSpace(Magick::CMYKColorspace);
    for (const int type : {1, 2}) {
        const std::string path = helper.img_rar(serve("cmyk", picture_fixtures::encode(cmyk, "JPEG")), type);
        ASSERT_NE(path, "-1");
        Magick::Image out;
        out.read(path);
        out.colorSpace(Magick::sRGBColorspace);
        const auto red = rgb(out, 100, 100);
        EXPECT_GT(red[0], 200) << type;
        EXPECT_LT(red[1], 60) << type;
        EXPECT_LT(red[2], 60) << type;
    }
}

TEST_F(ImgRar, RetryLimitAndLocalAddressesMakeNoRequest) {
    const std::string url = serve("pic", make(100, 100, "JPEG"));
    // When the third argument is not below the fourth, img_rar makes no request. A file URL is
    // refused too, and nothing is written.
    EXPECT_EQ(helper.img_rar(url, 1, 3, 3), "-1");
    EXPECT_EQ(helper.img_rar(url, 1, 5, 3), "-1");
    EXPECT_EQ(hit_count("pic"), 0);
    write_file(dir / "local.jpg", make(100, 100, "JPEG"));
    EXPECT_EQ(helper.img_rar("file://" + (dir / "local.jpg").string(), 1), "-1");
    EXPECT_EQ(files_in_img(), 0u);
    // One attempt left: a single request.
    EXPECT_NE(helper.img_rar(url, 1, 2, 3), "-1");
    EXPECT_EQ(hit_count("pic"), 1);
}

TEST(GenerateUniqueString, RandomVersion4Uuids) {
    Helper helper;
    const std::string a = helper.generate_unique_string();
    const std::regex uuid(R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");
    EXPECT_TRUE(std::regex_match(a, uuid)) << a;
    // Two calls must give different strings.
    EXPECT_NE(a, helper.generate_unique_string());
}

class ResizeCrop : public ::testing::Test {
protected:
    TempDir dir;
    Helper helper;
    std::string input(int w, int h, const char* format = "PNG", const char* mode = "RGB") {
        // A JPEG input is written to in.jpg and anything else to in.png, overwriting the previous
        // input.
        const std::string p = (dir / ("in." + std::string(format == std::string("JPEG") ? "jpg" : "png"))).string();
        write_file(p, make(w, h, format, mode));
        return p;
    }
};

TEST_F(ResizeCrop, CoversTheFrameAndCutsTheMiddle) {
    struct Case {
        int w, h;
        std::optional<int> tw, th;
        int out_w, out_h;
    } cases[] = {
        {1000, 1000, std::nullopt, std::nullopt, 1000, 1333}, {1200, 900, 600, 500, 600, 800},
        {1200, 900, std::nullopt, 801, 600, 801},             {1200, 900, 601, std::nullopt, 601, 801},
        {600, 800, std::nullopt, std::nullopt, 600, 800},     {100, 50, 300, std::nullopt, 300, 400},
    };
    for (const auto& c : cases) {
        const std::string out = (dir / "out.png").string();
        testing::internal::CaptureStdout();
        // Without a target size the width is kept and the height becomes four thirds of it,
        // truncated: 1000 gives 1333. With only th = 801 the width becomes 600, and with only tw =
        // 601 the height becomes 801.
        EXPECT_EQ(helper.resize_to_3_4_crop(input(c.w, c.h), out, c.tw, c.th), out);
        const std::string printed = testing::internal::GetCapturedStdout();
        const auto d = read(out);
        EXPECT_EQ(d.width, c.out_w) << c.w << "x" << c.h;
        EXPECT_EQ(d.height, c.out_h) << c.w << "x" << c.h;
        if (!c.tw && !c.th)
            EXPECT_EQ(printed, "未指定尺寸，默认目标尺寸：" + std::to_string(c.w) + "x" + std::to_string(c.out_h) + "（3:4）\n");
        else
            EXPECT_EQ(printed, "");
    }
}

TEST_F(ResizeCrop, BoxOutsideTheScaledPictureIsBlack) {
    const std::string out = (dir / "out.png").string();
    // scale 800/337: 600 x 799, box from (0, -1): the top row is black.
    helper.resize_to_3_4_crop(input(253, 337), out, 600);
    auto d = read(out);
    ASSERT_EQ(d.width, 600);
    ASSERT_EQ(d.height, 800);
    // The top row must be black because the crop box starts one row above the scaled picture.
    EXPECT_EQ(rgb(d.image, 100, 0), (std::array<int, 3>{0, 0, 0}));
    EXPECT_GT(rgb(d.image, 100, 1)[0], 150);
    // 1000 x 1000 into 1000 x 1333: scaled to 1333 x 1333 and cut from x 166,
    // so the opaque left half (scaled: to 666) ends at x 500.
    testing::internal::CaptureStdout();
    helper.resize_to_3_4_crop(input(1000, 1000, "PNG", "RGBA"), out);
    testing::internal::GetCapturedStdout();
    d = read(out);
    // The opacity at row 600 of the output is sampled at either side of x 500.
    const auto opacity = [&](int x) { return Magick::ColorRGB(d.image.pixelColor(static_cast<size_t>(x), 600)).alpha(); };
    EXPECT_LT(opacity(496), 0.05);
    EXPECT_GT(opacity(504), 0.4);
}

TEST_F(ResizeCrop, FailuresReachTheCaller) {
    // Returns the kind of HelperError that was thrown. If nothing is thrown, the test records a
    // failure and returns Request.
    const auto kind_of = [&](const std::string& in, const std::string& out) {
        try {
            helper.resize_to_3_4_crop(in, out);
        } catch (const HelperError& e) {
            return e.kind();
        }
        ADD_FAILURE() << in << " -> " << out;
        return HelperError::Kind::Request;
    };
    write_file(dir / "text.png", "not a picture");
    // The expected kinds: a missing input gives File, a non-picture gives Image, an unknown output
    // extension gives Value, RGBA into a JPEG gives Image, and a missing output folder gives File.
    EXPECT_EQ(kind_of((dir / "missing.png").string(), (dir / "o.png").string()), HelperError::Kind::File);
    EXPECT_EQ(kind_of((dir / "text.png").string(), (dir / "o.png").string()), HelperError::Kind::Image);
    EXPECT_EQ(kind_of(input(60, 80), (dir / "o.xyz").string()), HelperError::Kind::Value);
    EXPECT_EQ(kind_of(input(60, 80, "PNG", "RGBA"), (dir / "o.jpg").string()), HelperError::Kind::Image);
    EXPECT_EQ(kind_of(input(60, 80), (dir / "no" / "such" / "o.png").string()), HelperError::Kind::File);
    // An RGBA picture keeps its alpha in a PNG; a JPEG input makes a JPEG.
    helper.resize_to_3_4_crop(input(60, 80, "PNG", "RGBA"), (dir / "o.png").string());
    EXPECT_TRUE(read((dir / "o.png").string()).alpha);
    helper.resize_to_3_4_crop(input(60, 80, "JPEG"), (dir / "o.jpg").string());
    EXPECT_EQ(read((dir / "o.jpg").string()).magick, "JPEG");
}

}  // namespace

// What the decoder is handed of a picture and how much work it may do on
// it: the scans a JPEG declares, the chunks and frames that are dropped,
// the time a decode may take, and ordinary pictures showing beside hostile
// ones on the shared picture workers.
#include <gtest/gtest.h>

#include <Magick++.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "common/images.h"
#include "common/workers.h"
#include "picture_fixtures.h"

namespace {

namespace pf = picture_fixtures;
using Clock = std::chrono::steady_clock;

// Each case pairs bytes with the scan count declared_scans should report. The count follows what a
// decoder would reach: the fixture's own count for a progressive picture, one for a baseline JPEG,
// none for a PNG, and ten more when the last scan is written ten extra times.
TEST(PictureWork, TheScansOfAJpegAreCountedAsItsDecoderMeetsThem) {
    images::init_magick();
    const std::string progressive = pf::progressive_jpeg(64, 48);
    const std::size_t scans = pf::scans_of(progressive);
    ASSERT_GT(scans, 2u);
    std::string comment = progressive;
    // A comment holding the bytes of a scan marker is no scan.
    comment.insert(2, std::string("\xFF\xFE\x00\x06\xFF\xDA\xFF\xDA", 8));
    // The appended picture loses its first two bytes, its start-of-image marker, so only its scans
    // follow the first picture's end.
    std::string trailing = progressive + pf::progressive_jpeg(64, 48).substr(2);   // after the end: not read
    const struct { const char* what; std::string bytes; std::size_t scans; } cases[] = {
        {"a baseline JPEG", pf::two_colour("JPEG"), 1},
        {"a progressive JPEG", progressive, scans},
        {"its last scan repeated ten times", pf::progressive_jpeg(64, 48, 10), scans + 10},
        {"a comment holding scan markers", comment, scans},
        {"a second picture after the end", trailing, scans},
        {"a PNG", pf::two_colour("PNG"), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(images::declared_scans(c.bytes), c.scans) << c.what;
}

TEST(PictureWork, ScansTimesPixelsAreBounded) {
    images::init_magick();
    const struct { std::size_t width; std::size_t height; } sizes[] = {{500, 400}, {16, 16}};
    for (const auto& s : sizes) {
        const std::string base = pf::progressive_jpeg(s.width, s.height);
        // Each scan is charged at least kMinScanPixels, so a 16 x 16 picture gains no extra scans
        // merely by being tiny. A 500 x 400 picture is charged its 200000 pixels unless the floor
        // is larger.
        const std::uint64_t per_scan = std::max<std::uint64_t>(s.width * s.height, images::kMinScanPixels);
        const std::size_t most = images::kMaxScanPixels / per_scan;
        // repeats tops the fixture's own scans up to exactly most, so at_bound declares most scans
        // and beyond declares one more.
        const std::size_t repeats = most - pf::scans_of(base);
        const std::string at_bound = pf::progressive_jpeg(s.width, s.height, repeats);
        const std::string beyond = pf::progressive_jpeg(s.width, s.height, repeats + 1);
        // Both pictures have the same dimensions and differ only in scan count, so the size read
        // from at_bound also serves the check on beyond.
        const auto size = images::declared_size(at_bound);
        ASSERT_TRUE(size);
        EXPECT_TRUE(images::within_work_bounds(at_bound, *size)) << s.width << " " << most;
        EXPECT_FALSE(images::within_work_bounds(beyond, *size)) << s.width << " " << most;
        // Past the budget the decode itself must refuse, not only the predicate.
        EXPECT_FALSE(images::decode_resized(beyond, 120, 120)) << s.width;
    }
    // An ordinary progressive picture decodes, also at its largest.
    EXPECT_TRUE(images::decode_resized(pf::progressive_jpeg(64, 48), 120, 120));
}

TEST(PictureWork, TheMemoryOfADecodeIsBoundedFromTheHeader) {
    images::init_magick();
    // Keeps the 8-byte signature and the 25-byte header chunk. Then it stores side, most
    // significant byte first, in bytes 20 to 23, the header's height field, and sets byte 28, the
    // interlace method, to 1.
    const auto interlaced = [](std::uint32_t side) {
        std::string png = pf::png_bomb(side, 1).substr(0, 33);
        for (int i = 0; i < 4; ++i) png[20 + i] = static_cast<char>((side >> (24 - 8 * i)) & 0xFF);
        png[28] = 1;
        return png;
    };
    // The same header, with the interlace method left as the fixture wrote it.
    const auto plain_png = [](std::uint32_t side) {
        std::string png = pf::png_bomb(side, 1).substr(0, 33);
        for (int i = 0; i < 4; ++i) png[20 + i] = static_cast<char>((side >> (24 - 8 * i)) & 0xFF);
        return png;
    };
    // The library's pixels take 8 bytes each; the WebP decoder adds 8, and
    // so does an interlaced PNG.
    const struct { const char* what; std::string bytes; bool within; } cases[] = {
        {"a PNG at the pixel bound", plain_png(5000), true},
        {"an interlaced PNG of 3600 x 3600", interlaced(3600), true},
        {"an interlaced PNG of 3700 x 3700", interlaced(3700), false},
        {"a WebP still of 3600 x 3600", pf::webp_still(3600, 3600), true},
        {"a WebP still of 3700 x 3700", pf::webp_still(3700, 3700), false},
        {"a WebP animation of 3600 x 3600", pf::webp_of_frames(2, 3600, 3600), true},
        {"a WebP animation of 3700 x 3700", pf::webp_of_frames(2, 3700, 3700), false},
    };
    // At 16 bytes a pixel, 3600 x 3600 costs 207360000 bytes and 3700 x 3700 costs 219040000, so
    // the work bound lies between the two. Each case must still pass the plain pixel bound.
    for (const auto& c : cases) {
        const auto size = images::declared_size(c.bytes);
        ASSERT_TRUE(size) << c.what;
        // within_bounds must hold for every case, so a false from within_work_bounds comes from
        // the memory charge and not from the pixel count.
        ASSERT_TRUE(images::within_bounds(*size)) << c.what;
        EXPECT_EQ(images::within_work_bounds(c.bytes, *size), c.within) << c.what;
    }
    // Within the bound, a large still and an animation decode.
    for (const std::string& bytes : {pf::webp_still(2000, 1500), pf::webp_of_frames(3, 2000, 1500)}) {
        // 2000 x 1500 at 16 bytes a pixel stays below the 3600 x 3600 figure, so both the still
        // and the three-frame animation must decode.
        const auto image = images::decode_resized(bytes, 120, 120);
        ASSERT_TRUE(image);
        // Reading a pixel shows that the decode produced picture content and not merely an image
        // object.
        EXPECT_GT(image->pixelColor(60, 60).red(), 200);
    }
}

TEST(PictureWork, TheDecoderGetsOnlyWhatMakesTheFirstFramesPixels) {
    images::init_magick();
    // A count of 0 builds the PNG with no such chunk: the bare picture that the stripped cases are
    // compared with.
    const std::string plain = pf::png_with_chunk("tEXt", "", 0);
    // Builds an iCCP payload from a name, its terminating null and a zero method byte, followed by
    // the zTXt fixture's bytes past their first two.
    const std::string icc = std::string("icc\0\0", 5) + pf::ztxt_chunk("", 16).substr(2);
    std::string cut = pf::png_with_chunk("tEXt", pf::text_chunk("Comment", "a comment"));
    // Cutting 20 bytes lands inside the pixel data, so the text chunk before it stays whole and
    // decoder_input must drop it from a file that has no end.
    cut.resize(cut.size() - 20);   // into the pixel data, before the end chunk
    // The expected input is the plain PNG cut by the same 20 bytes: stripping passes the truncated
    // tail on as it stands.
    const std::string cut_plain = plain.substr(0, plain.size() - 20);
    const std::string still_webp = pf::two_colour("WEBP");
    const struct { const char* what; std::string bytes; std::string handed; } cases[] = {
        {"texts", pf::png_with_chunk("tEXt", pf::text_chunk("Comment", "a comment"), 3), plain},
        {"a compressed text", pf::png_with_chunk("zTXt", pf::ztxt_chunk("Comment", 4096)), plain},
        {"an international text", pf::png_with_chunk("iTXt", "Title\0\0\0\0\0a title"), plain},
        {"a colour profile", pf::png_with_chunk("iCCP", icc), plain},
        {"an Exif block", pf::png_with_chunk("eXIf", "MM\0*"), plain},
        {"an unknown chunk", pf::png_with_chunk("ruSt", "data"), plain},
        {"transparency", pf::png_with_chunk("tRNS", std::string(6, '\0')), pf::png_with_chunk("tRNS", std::string(6, '\0'))},
        {"a plain PNG", plain, plain},
        {"a PNG cut short", cut, cut_plain},
        {"an animated WebP", pf::webp_of_frames(5), pf::webp_of_frames(1)},
        {"a WebP still", still_webp, still_webp},
        {"a JPEG", pf::two_colour("JPEG"), pf::two_colour("JPEG")},
    };
    // Only chunks that shape the first frame's pixels survive, transparency among them. An
    // animated WebP is narrowed to its first frame, while a still WebP and a JPEG pass unchanged.
    for (const auto& c : cases) EXPECT_EQ(images::decoder_input(c.bytes), c.handed) << c.what;
    // A PNG carrying the profile still decodes, while the cut one fails because its pixel data
    // ends early.
    EXPECT_TRUE(images::decode(pf::png_with_chunk("iCCP", icc)));
    EXPECT_FALSE(images::decode(cut));
}

TEST(PictureWork, ADecodeThatRunsOutOfTimeFails) {
    images::init_magick();
    Magick::Image source = pf::red_and_blue(400, 300);
    std::vector<std::string> pictures;
    // The decoders that report as they go; the GIF decoder reports its frame
    // only once it is read, in a time its pixels bound.
    for (const char* magick : {"PNG", "JPEG", "BMP3"}) pictures.push_back(pf::encode(source, magick));
    // A zero allowance makes every decoder that reports progress run out at its first report, so
    // each of the three formats must fail through both entry points.
    images::set_decode_time(std::chrono::milliseconds(0));
    for (const std::string& bytes : pictures) {
        // The format name only labels a failure message.
        EXPECT_FALSE(images::decode(bytes)) << images::magick_name(*images::sniff(bytes));
        EXPECT_FALSE(images::decode_resized(bytes, 120, 120)) << images::magick_name(*images::sniff(bytes));
    }
    // The allowance is shared state, so it is put back to kDecodeTime before the same pictures are
    // decoded normally, and later tests rely on it too.
    images::set_decode_time(images::kDecodeTime);
    for (const std::string& bytes : pictures) {
        const auto image = images::decode(bytes);
        ASSERT_TRUE(image) << images::magick_name(*images::sniff(bytes));
        // The image outlives its decode: working on it later reports to no clock.
        EXPECT_FALSE(images::resize_lanczos(*image, 40, 30).isNull());
    }
    // read_magick fills an image that the caller owns, and resizing it afterwards must still work
    // with no decode clock running.
    Magick::Image kept;
    ASSERT_TRUE(images::read_magick(kept, pictures[0]));
    kept.resize(Magick::Geometry(40, 30));
    EXPECT_EQ(kept.columns(), 40u);
}

TEST(PictureWork, OrdinaryPicturesShowBesideHostileOnes) {
    images::init_magick();
    // A raw Exif profile text whose declared length, 2000000000, far exceeds the few hex digits
    // that follow it.
    const std::string raw = pf::text_chunk("Raw profile type exif", "\nexif\n2000000000\n4578696600\n");
    auto hostile = std::make_shared<std::vector<std::string>>();
    // Two of each of four kinds make eight tasks, the count awaited at the end. The kinds are
    // repeated texts, a large zTXt, a 2000 x 2000 JPEG with 1000 extra scans and a 99-frame WebP
    // near 5000 x 5000.
    for (int i = 0; i < 2; ++i) {
        hostile->push_back(pf::png_with_chunk("tEXt", raw, 8));
        hostile->push_back(pf::png_with_chunk("zTXt", pf::ztxt_chunk("Comment", 1u << 30)));
        hostile->push_back(pf::progressive_jpeg(2000, 2000, 1000));
        hostile->push_back(pf::webp_of_frames(99, 4999, 5000));
    }
    auto ordinary = std::make_shared<std::vector<std::string>>();
    Magick::Image source = pf::red_and_blue(800, 800);
    for (const char* magick : {"PNG", "JPEG", "GIF", "WEBP"}) ordinary->push_back(pf::encode(source, magick));
    // The counters and picture lists are held by shared pointers copied into each task, so tasks
    // still running after the test returns touch no freed stack memory.
    auto hostile_done = std::make_shared<std::atomic<int>>(0);
    auto shown = std::make_shared<std::atomic<int>>(0);
    const auto start = Clock::now();
    // As a page of cards queues them: the hostile pictures first.
    for (std::size_t i = 0; i < hostile->size(); ++i)
        workers::run_pooled([hostile, hostile_done, i] {
            (void)images::decode_resized((*hostile)[i], 120, 120);
            ++*hostile_done;
        });
    // These are queued after all the hostile work, so they show whether the pool lets ordinary
    // pictures through anyway.
    for (std::size_t i = 0; i < ordinary->size(); ++i)
        workers::run_pooled([ordinary, shown, i] {
            if (images::decode_resized((*ordinary)[i], 120, 120)) ++*shown;
        });
    // Polls for up to 60 s so that a failure reports a count instead of hanging; the real demand
    // is the 5 s bound below.
    while (*shown < 4 && Clock::now() - start < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(*shown, 4);
    EXPECT_LT(seconds, 5.0);
    // Waits up to 120 s for the hostile tasks before leaving, so their work does not spill into
    // later tests.
    while (*hostile_done < 8 && Clock::now() - start < std::chrono::seconds(120))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

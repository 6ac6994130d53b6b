#pragma once
// Pictures: decoded, resized with Lanczos filtering, handed over as QImage.
// Safe on worker threads; only the GUI thread turns a QImage into a QPixmap.
//
// Only PNG, JPEG, GIF, WebP and BMP are ever decoded, told apart by their
// first bytes and named to the decoder, so that none of the image library's
// other readers (SVG, MVG, MSL, text, scripts, ...) runs on bytes from
// outside; anything else is a picture that does not decode.
//
// A picture is decoded only when its header declares a size within the
// bounds below, and only its first frame; the image library is held to
// limits of the program's own (a machine's policy file may lower them), and
// each picture to a time of its own.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <QImage>

namespace Magick {
class Image;
}

namespace images {

// What the image library may use for one process, set by init_magick().
// Pixel caches stay in memory (no temporary files); the memory is enough for
// the largest picture the pixel bound lets through. Animations are read to
// their first frame; the frame limit stops a decoder that would read on.
struct Limits {
    std::uint64_t width;
    std::uint64_t height;
    std::uint64_t area;
    std::uint64_t memory;
    std::uint64_t map;
    std::uint64_t disk;
    std::uint64_t frames;
};
// Far above any goods picture (a few megapixels), far below what a picture
// bomb declares.
inline constexpr std::uint64_t kMaxPixels = 25'000'000;
inline constexpr Limits kLimits{16'000, 16'000, kMaxPixels, 256u << 20, 256u << 20, 0, 100};
// The JPEG decoder goes over the whole picture once a scan, however little
// the scan holds: scans times pixels are bounded, a scan counting as at
// least 256 x 256 pixels. Encoders write about ten scans.
inline constexpr std::uint64_t kMaxScanPixels = 16 * kMaxPixels;
inline constexpr std::uint64_t kMinScanPixels = 256 * 256;
// The memory one picture's decoding may take: the library's pixels of the
// largest picture the pixel bound lets through, with room for the decoder's
// own where it holds whole pictures beside them (WebP, interlaced PNG).
inline constexpr std::uint64_t kMaxDecodeBytes = 200u << 20;
// How long one picture's decoding may take before the decoder is stopped
// and the picture fails; an ordinary picture takes a small part of it.
inline constexpr std::chrono::milliseconds kDecodeTime{2000};

// Sets the image library up once for the process; every use of it calls this first.
void init_magick();

enum class Format { Png, Jpeg, Gif, Webp, Bmp };

// The format the bytes' signature names, none for every other content.
std::optional<Format> sniff(std::string_view bytes);
// The image library's name of the format ("PNG", "JPEG", "GIF", "WEBP", "BMP").
const char* magick_name(Format format);

struct Size {
    std::uint32_t width;
    std::uint32_t height;
};
// The size the picture's header declares, read without decoding; none when
// the bytes are none of the five formats or their header cannot be read.
std::optional<Size> declared_size(std::string_view bytes);
// The scans a JPEG holds before its end; 0 for every other picture.
std::size_t declared_scans(std::string_view bytes);
// The memory decoding a picture of that size takes, as far as its header tells.
std::uint64_t decode_bytes(std::string_view bytes, Size size);
// Whether a picture of that size is decoded at all.
bool within_bounds(Size size);
// Whether the decoder's work and memory on the bytes, of that size, stay
// within the bounds above.
bool within_work_bounds(std::string_view bytes, Size size);

// The bytes handed to the decoder: a PNG without the chunks that do not
// make its pixels (texts, profiles), an animated WebP with its first frame
// alone; every other picture as it is.
std::string decoder_input(std::string_view bytes);

// For tests: the time each decode that starts from now on may take.
void set_decode_time(std::chrono::milliseconds time);

// Decodes the first frame of the bytes into `image` with the decoder their
// signature names; none (and `image` not to be used) when they are not one
// of the five formats, declare a size out of bounds, or do not decode whole.
// The colours stay as stored (a CMYK JPEG stays CMYK). For code that goes on
// working with the library itself.
std::optional<Format> read_magick(Magick::Image& image, std::string_view bytes);

// A file's bytes, decoded as decode() does.
std::optional<QImage> load_file(const std::filesystem::path& file);
// Decoded in sRGB colours.
std::optional<QImage> decode(std::string_view bytes);

// Decodes and resizes to exactly width x height with Lanczos filtering in
// one go, without a full-size copy (the pictures of goods cards).
std::optional<QImage> decode_resized(std::string_view bytes, int width, int height);

// Lanczos resize to exactly width x height.
QImage resize_lanczos(const QImage& image, int width, int height);

// Scaled to the width, the height by the same factor and cut to whole pixels.
std::optional<QImage> load_scaled_to_width(const std::filesystem::path& file, int width);

}  // namespace images

#pragma once
// Pictures: decoded, resized with Lanczos filtering, handed over as QImage.
// Safe on worker threads; only the GUI thread turns a QImage into a QPixmap.
//
// Only PNG, JPEG, GIF, WebP and BMP are ever decoded, told apart by their
// first bytes and named to the decoder, so that none of the image library's
// other readers (SVG, MVG, MSL, text, scripts, ...) runs on bytes from
// outside; anything else is a picture that does not decode.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <QImage>

namespace Magick {
class Image;
}

namespace images {

// Sets the image library up once for the process; every use of it calls this first.
void init_magick();

enum class Format { Png, Jpeg, Gif, Webp, Bmp };

// The format the bytes' signature names, none for every other content.
std::optional<Format> sniff(std::string_view bytes);
// The image library's name of the format ("PNG", "JPEG", "GIF", "WEBP", "BMP").
const char* magick_name(Format format);

// Decodes the bytes into `image` with the decoder their signature names;
// none (and `image` not to be used) when they are not one of the five formats
// or do not decode. For code that goes on working with the library itself.
std::optional<Format> read_magick(Magick::Image& image, std::string_view bytes);

// A file's bytes, decoded as decode() does.
std::optional<QImage> load_file(const std::filesystem::path& file);
std::optional<QImage> decode(std::string_view bytes);

// Decodes and resizes to exactly width x height with Lanczos filtering in
// one go, without a full-size copy (the pictures of goods cards).
std::optional<QImage> decode_resized(std::string_view bytes, int width, int height);

// Lanczos resize to exactly width x height.
QImage resize_lanczos(const QImage& image, int width, int height);

// Scaled to the width, the height by the same factor and cut to whole pixels.
std::optional<QImage> load_scaled_to_width(const std::filesystem::path& file, int width);

}  // namespace images

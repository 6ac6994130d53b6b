#pragma once
// Pictures made at run time for the decoder's tests and benchmark: small
// ordinary pictures and picture bombs (small files that declare huge sizes
// or hold very many frames).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace Magick {
class Image;
}

namespace picture_fixtures {

// The picture's bytes in the named format ("PNG", "BMP3", ...).
std::string encode(Magick::Image& image, const std::string& magick);
// A picture whose left half is red and right half blue.
Magick::Image red_and_blue(std::size_t width, std::size_t height);
// An 8 x 6 one in the named format.
std::string two_colour(const std::string& magick);

// A black RGB PNG of width x height whose pixel data is one deflate stream
// of about a thousandth of its size (11000 x 11000 takes 353 KB).
std::string png_bomb(std::uint32_t width, std::uint32_t height);
// A few hundred bytes of JPEG whose frame header claims width x height.
std::string jpeg_claiming(std::uint16_t width, std::uint16_t height);
// A GIF of `frames` frames of 1 x 1 pixel (15 bytes a frame).
std::string gif_of_frames(std::size_t frames);
// An animated WebP of `frames` red frames of width x height, each a few
// bytes of lossless bit stream.
std::string webp_of_frames(std::size_t frames, std::uint32_t width = 1, std::uint32_t height = 1);

// A red WebP still of width x height, a few bytes of lossless bit stream.
std::string webp_still(std::uint32_t width, std::uint32_t height);

// A red 8 x 6 PNG of its pixel chunks alone, with `copies` of the chunk
// inserted after its header chunk.
std::string png_with_chunk(const char* type, const std::string& data, std::size_t copies = 1);
// A text chunk's data: the keyword, a NUL and the text.
std::string text_chunk(const std::string& keyword, const std::string& text);
// A compressed text chunk's data whose text inflates to `bytes` zero bytes.
std::string ztxt_chunk(const std::string& keyword, std::uint64_t bytes);
// A grey progressive JPEG of width x height whose last scan is repeated
// `repeats` more times.
std::string progressive_jpeg(std::size_t width, std::size_t height, std::size_t repeats = 0);
// How many scans a JPEG's bytes hold (its start-of-scan markers).
std::size_t scans_of(const std::string& jpeg);

// How long a call took and how far it raised the process's peak memory.
struct Cost {
    double seconds;
    double megabytes;
};
Cost measure(const std::function<void()>& call);

}  // namespace picture_fixtures

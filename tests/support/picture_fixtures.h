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
// An animated WebP of `frames` frames of 1 x 1 pixel.
std::string webp_of_frames(std::size_t frames);

// How long a call took and how far it raised the process's peak memory.
struct Cost {
    double seconds;
    double megabytes;
};
Cost measure(const std::function<void()>& call);

}  // namespace picture_fixtures

#pragma once
// Pictures made on the spot for the listing-picture tests and the benchmark.
#include <array>
#include <cassert>

#include <Magick++.h>

#include <string>

namespace test_pictures {

// A w x h picture, red with a blue band on the right tenth and a green band on
// the bottom tenth, encoded as "PNG", "JPEG", "GIF", "BMP". mode: "RGB",
// "RGBA", "P" (palette), "L" (grey), "LA" (grey with alpha).
inline std::string make(int w, int h, const std::string& format, const std::string& mode = "RGB") {
    static const bool ready = [] { Magick::InitializeMagick(nullptr); return true; }();
    (void)ready;
    std::string pixels;
    pixels.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool right = x >= w - w / 10;
            const bool bottom = y >= h - h / 10;
            pixels += static_cast<char>(right || bottom ? 0 : 220);
            pixels += static_cast<char>(bottom && !right ? 200 : 0);
            pixels += static_cast<char>(right ? 200 : 0);
            pixels += static_cast<char>(x < w / 2 ? 255 : 128);
        }
    Magick::Image image(static_cast<size_t>(w), static_cast<size_t>(h), "RGBA", Magick::CharPixel, pixels.data());
    if (mode == "RGB") {
        image.matte(false);
        image.type(Magick::TrueColorType);
        image.defineValue("png", "color-type", "2");
    } else if (mode == "RGBA") {
        image.type(Magick::TrueColorMatteType);
        image.defineValue("png", "color-type", "6");
    } else if (mode == "P") {
        image.matte(false);
        image.type(Magick::PaletteType);
        image.defineValue("png", "color-type", "3");
    } else if (mode == "L") {
        image.matte(false);
        image.type(Magick::GrayscaleType);
        image.defineValue("png", "color-type", "0");
    } else if (mode == "LA") {
        image.type(Magick::GrayscaleMatteType);
        image.defineValue("png", "color-type", "4");
    }
    image.depth(8);
    image.magick(format);
    Magick::Blob blob;
    image.write(&blob);
    return std::string(static_cast<const char*>(blob.data()), blob.length());
}

struct Decoded {
    int width = 0;
    int height = 0;
    std::string magick;
    bool gray = false;
    bool alpha = false;
    std::size_t quality = 0;
    Magick::Image image;
};

inline Decoded read(const std::string& file) {
    Decoded d;
    d.image.read(file);
    d.width = static_cast<int>(d.image.columns());
    d.height = static_cast<int>(d.image.rows());
    d.magick = d.image.magick();
    d.gray = d.image.colorSpace() == MagickCore::GRAYColorspace;
    d.alpha = d.image.matte();
    d.quality = d.image.quality();
    // Pixels are read from a direct-colour copy: palette pictures read back
    // their indexes otherwise.
    d.image.type(d.alpha ? Magick::TrueColorMatteType : Magick::TrueColorType);
    return d;
}

// The red, green and blue of one pixel, 0 to 255.
inline std::array<int, 3> rgb(const Magick::Image& image, int x, int y) {
    const Magick::ColorRGB c = image.pixelColor(static_cast<size_t>(x), static_cast<size_t>(y));
    return {static_cast<int>(c.red() * 255 + 0.5), static_cast<int>(c.green() * 255 + 0.5),
            static_cast<int>(c.blue() * 255 + 0.5)};
}

}  // namespace test_pictures

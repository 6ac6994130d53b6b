#include "common/images.h"

#include <Magick++.h>

#include <mutex>

#include "common/paths.h"

namespace images {
namespace {

void init_magick() {
    static std::once_flag once;
    std::call_once(once, [] {
        Magick::InitializeMagick(nullptr);
        // Pictures are decoded on several workers at once; one thread each
        // keeps them from fighting over the cores.
        Magick::ResourceLimits::thread(1);
    });
}

QImage to_qimage(Magick::Image& image) {
    const int w = static_cast<int>(image.columns());
    const int h = static_cast<int>(image.rows());
    QImage out(w, h, QImage::Format_RGBA8888);
    if (out.isNull()) return out;
    for (int y = 0; y < h; ++y)
        image.write(0, y, static_cast<size_t>(w), 1, "RGBA", Magick::CharPixel, out.scanLine(y));
    return out;
}

Magick::Image from_qimage(const QImage& image) {
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    // Rows of a QImage may be padded: copy them into one tight buffer.
    std::string pixels;
    pixels.reserve(static_cast<size_t>(rgba.width()) * static_cast<size_t>(rgba.height()) * 4);
    for (int y = 0; y < rgba.height(); ++y)
        pixels.append(reinterpret_cast<const char*>(rgba.constScanLine(y)), static_cast<size_t>(rgba.width()) * 4);
    return Magick::Image(static_cast<size_t>(rgba.width()), static_cast<size_t>(rgba.height()), "RGBA",
                         Magick::CharPixel, pixels.data());
}

// Exactly width x height, proportions not kept.
void lanczos_to(Magick::Image& image, int width, int height) {
    image.filterType(Magick::LanczosFilter);
    Magick::Geometry g(static_cast<size_t>(width), static_cast<size_t>(height));
    g.aspect(true);
    image.resize(g);
}

std::optional<QImage> read_blob(const Magick::Blob& blob) {
    try {
        Magick::Image image;
        image.read(blob);
        // Animated pictures: the first frame.
        return to_qimage(image);
    } catch (const Magick::Exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<QImage> decode(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    init_magick();
    return read_blob(Magick::Blob(bytes.data(), bytes.size()));
}

std::optional<QImage> decode_resized(std::string_view bytes, int width, int height) {
    if (bytes.empty() || width <= 0 || height <= 0) return std::nullopt;
    init_magick();
    try {
        Magick::Image image;
        // Lets the JPEG decoder scale down while it decodes; the Lanczos
        // resize below still sets the exact size.
        image.defineValue("jpeg", "size", std::to_string(width * 2) + "x" + std::to_string(height * 2));
        image.read(Magick::Blob(bytes.data(), bytes.size()));
        lanczos_to(image, width, height);
        return to_qimage(image);
    } catch (const Magick::Exception&) {
        return std::nullopt;
    }
}

std::optional<QImage> load_file(const std::filesystem::path& file) {
    init_magick();
    try {
        Magick::Image image;
        image.read(path_text(file));
        return to_qimage(image);
    } catch (const Magick::Exception&) {
        return std::nullopt;
    }
}

QImage resize_lanczos(const QImage& image, int width, int height) {
    if (image.isNull() || width <= 0 || height <= 0) return {};
    init_magick();
    try {
        Magick::Image m = from_qimage(image);
        lanczos_to(m, width, height);
        return to_qimage(m);
    } catch (const Magick::Exception&) {
        return {};
    }
}

std::optional<QImage> load_scaled_to_width(const std::filesystem::path& file, int width) {
    auto image = load_file(file);
    if (!image || image->width() <= 0) return std::nullopt;
    const double ratio = static_cast<double>(width) / image->width();
    const int height = static_cast<int>(image->height() * ratio);
    QImage scaled = resize_lanczos(*image, width, std::max(1, height));
    if (scaled.isNull()) return std::nullopt;
    return scaled;
}

}  // namespace images

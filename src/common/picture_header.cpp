// The size and the scans a picture's header declares, read without decoding
// anything, so that a picture too large to decode is refused before the
// decoder reserves memory or spends time on it.
#include <algorithm>
#include <cstdint>

#include "common/images.h"
#include "common/picture_bytes.h"

namespace images {

namespace {

using namespace picture_bytes;

std::optional<Size> sized(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) return std::nullopt;
    return Size{width, height};
}

std::optional<Size> png_size(std::string_view b) {
    // The header chunk comes first: length, "IHDR", width, height.
    if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
    return sized(be32(b, 16), be32(b, 20));
}

// Calls visit(marker, at) for each marker of a JPEG in the order its decoder
// meets them, `at` the offset just past the marker, until visit returns
// false, the end-of-image marker or the end of the bytes. Like the decoder,
// it steps over stray bytes and fill bytes before a marker, and so over the
// entropy-coded data after a scan's header, where 0xFF is followed by 0x00
// or a restart marker.
template <class Visit>
void walk_jpeg(std::string_view b, Visit&& visit) {
    std::size_t at = 2;
    while (at < b.size()) {
        if (byte(b, at) != 0xFF) {
            ++at;
            continue;
        }
        while (at < b.size() && byte(b, at) == 0xFF) ++at;
        if (at >= b.size()) return;
        const std::uint32_t marker = byte(b, at++);
        // Markers without a length: start of image, restarts, TEM.
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;
        if (!visit(marker, at) || marker == 0xD9) return;
        if (marker == 0x00) continue;   // an escaped 0xFF in entropy-coded data
        if (at + 2 > b.size()) return;
        const std::uint32_t length = be16(b, at);
        if (length < 2) return;
        at += length;
    }
}

std::optional<Size> jpeg_size(std::string_view b) {
    std::optional<Size> size;
    walk_jpeg(b, [&](std::uint32_t marker, std::size_t at) {
        // The scan or the end before any frame header: no picture to decode.
        if (marker == 0xDA || marker == 0xD9 || marker == 0x00) return false;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (!frame) return true;
        // Length, sample precision, height, width.
        if (at + 7 <= b.size()) size = sized(be16(b, at + 5), be16(b, at + 3));
        return false;
    });
    return size;
}

// The larger of the logical screen and the first frame: the decoder makes
// its canvas from either.
std::optional<Size> gif_size(std::string_view b) {
    if (b.size() < 13) return std::nullopt;
    std::uint32_t width = le16(b, 6);
    std::uint32_t height = le16(b, 8);
    std::size_t at = 13;
    if (byte(b, 10) & 0x80) at += 3u << ((byte(b, 10) & 0x07) + 1);   // global colour table
    while (at < b.size()) {
        const std::uint32_t block = byte(b, at);
        if (block == 0x2C) {
            if (at + 10 > b.size()) return std::nullopt;
            width = std::max(width, le16(b, at + 5));
            height = std::max(height, le16(b, at + 7));
            return sized(width, height);
        }
        if (block != 0x21 || at + 2 > b.size()) return std::nullopt;
        // An extension: its label, then data blocks up to an empty one.
        at += 2;
        while (at < b.size() && byte(b, at) != 0) at += 1 + byte(b, at);
        ++at;
    }
    return std::nullopt;
}

std::optional<Size> webp_size(std::string_view b) {
    if (b.size() < 30) return std::nullopt;
    const std::string_view chunk = b.substr(12, 4);
    if (chunk == "VP8X") return sized(le24(b, 24) + 1, le24(b, 27) + 1);
    if (chunk == "VP8L") {
        if (byte(b, 20) != 0x2F) return std::nullopt;
        const std::uint32_t bits = le32(b, 21);
        return sized((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    if (chunk == "VP8 ") {
        if (b.substr(23, 3) != "\x9D\x01\x2A") return std::nullopt;
        return sized(le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF);
    }
    return std::nullopt;
}

std::optional<Size> bmp_size(std::string_view b) {
    if (b.size() < 26) return std::nullopt;
    const std::uint32_t header = le32(b, 14);
    // The OS/2 1.x header holds 16-bit sizes; every later one signed 32-bit
    // sizes, a negative height meaning rows stored top down.
    if (header == 12) return sized(le16(b, 18), le16(b, 20));
    if (header < 16) return std::nullopt;
    const auto width = static_cast<std::int32_t>(le32(b, 18));
    const auto height = static_cast<std::int32_t>(le32(b, 22));
    if (width <= 0 || height == INT32_MIN) return std::nullopt;
    return sized(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height < 0 ? -height : height));
}

}  // namespace

std::optional<Size> declared_size(std::string_view bytes) {
    const auto format = sniff(bytes);
    if (!format) return std::nullopt;
    switch (*format) {
    case Format::Png: return png_size(bytes);
    case Format::Jpeg: return jpeg_size(bytes);
    case Format::Gif: return gif_size(bytes);
    case Format::Webp: return webp_size(bytes);
    case Format::Bmp: return bmp_size(bytes);
    }
    return std::nullopt;
}

std::size_t declared_scans(std::string_view bytes) {
    if (sniff(bytes) != Format::Jpeg) return 0;
    std::size_t scans = 0;
    walk_jpeg(bytes, [&](std::uint32_t marker, std::size_t) {
        if (marker == 0xDA) ++scans;
        return true;
    });
    return scans;
}

bool within_bounds(Size size) {
    return size.width <= kLimits.width && size.height <= kLimits.height &&
           static_cast<std::uint64_t>(size.width) * size.height <= kMaxPixels;
}

std::uint64_t decode_bytes(std::string_view bytes, Size size) {
    // The library's own pixels: four 16-bit channels.
    std::uint64_t per_pixel = 8;
    const auto format = sniff(bytes);
    if (format == Format::Webp) {
        // The decoder's own canvases beside the library's pixels: 16 bytes a
        // pixel in all, still or animated.
        per_pixel += 8;
    } else if (format == Format::Png && bytes.size() > 28 && byte(bytes, 28) == 1) {
        // An interlaced picture is read whole before its rows are handed on.
        per_pixel += 8;
    }
    return per_pixel * size.width * size.height;
}

bool within_work_bounds(std::string_view bytes, Size size) {
    const std::uint64_t pixels = static_cast<std::uint64_t>(size.width) * size.height;
    if (decode_bytes(bytes, size) > kMaxDecodeBytes) return false;
    const std::uint64_t per_scan = std::max<std::uint64_t>(pixels, kMinScanPixels);
    return declared_scans(bytes) <= kMaxScanPixels / per_scan;
}

}  // namespace images

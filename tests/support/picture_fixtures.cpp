#include "picture_fixtures.h"

#include <Magick++.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <vector>

namespace picture_fixtures {

namespace {

void be32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void png_chunk(std::string& out, const char* type, const std::string& data) {
    be32(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    be32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// Raw deflate of `count` zero bytes, ended by a full flush (not final) or as
// the final block.
std::string deflate_zeros(std::size_t count, bool final) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    const std::vector<unsigned char> zeros(count, 0);
    std::vector<unsigned char> buffer(count / 256 + 1024);
    z.next_in = const_cast<unsigned char*>(zeros.data());
    z.avail_in = static_cast<uInt>(zeros.size());
    std::string out;
    do {
        z.next_out = buffer.data();
        z.avail_out = static_cast<uInt>(buffer.size());
        deflate(&z, final ? Z_FINISH : Z_FULL_FLUSH);
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
    deflateEnd(&z);
    return out;
}

// The zlib stream of `count` zero bytes. A fully flushed piece refers to
// nothing before it, so one piece repeated stands for all but the last.
std::string zlib_zeros(std::uint64_t count) {
    constexpr std::size_t kPiece = 8u << 20;
    const std::string piece = count > kPiece ? deflate_zeros(kPiece, false) : std::string();
    std::string out = "\x78\xDA";
    std::uint64_t left = count;
    for (; left > kPiece; left -= kPiece) out += piece;
    out += deflate_zeros(static_cast<std::size_t>(left), true);
    // Adler-32 of zeros: the first sum stays 1, the second counts the bytes.
    be32(out, static_cast<std::uint32_t>((count % 65521) << 16 | 1));
    return out;
}

double peak_rss_mb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::string(field).size())) / 1024.0;
    return 0;
}

}  // namespace

std::string encode(Magick::Image& image, const std::string& magick) {
    image.magick(magick);
    Magick::Blob blob;
    image.write(&blob);
    return std::string(static_cast<const char*>(blob.data()), blob.length());
}

Magick::Image red_and_blue(std::size_t width, std::size_t height) {
    Magick::Image image(Magick::Geometry(width, height), Magick::Color("red"));
    image.fillColor(Magick::Color("blue"));
    image.draw(Magick::DrawableRectangle(static_cast<double>(width / 2), 0, static_cast<double>(width) - 1,
                                         static_cast<double>(height) - 1));
    return image;
}

std::string two_colour(const std::string& magick) {
    Magick::Image image = red_and_blue(8, 6);
    if (magick == "WEBP") image.defineValue("webp", "lossless", "true");
    return encode(image, magick);
}

std::string png_bomb(std::uint32_t width, std::uint32_t height) {
    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    be32(header, width);
    be32(header, height);
    header += std::string("\x08\x02\x00\x00\x00", 5);   // 8-bit RGB, no interlace
    png_chunk(out, "IHDR", header);
    // Each row: filter byte 0 and black pixels, all zero bytes.
    png_chunk(out, "IDAT", zlib_zeros((std::uint64_t{width} * 3 + 1) * height));
    png_chunk(out, "IEND", "");
    return out;
}

std::string jpeg_claiming(std::uint16_t width, std::uint16_t height) {
    Magick::Image image;
    image.size(Magick::Geometry(16, 16));
    image.read("gradient:red-blue");
    image.quality(75);
    std::string bytes = encode(image, "JPEG");
    for (std::size_t at = 2; at + 9 < bytes.size();) {
        const auto marker = static_cast<unsigned char>(bytes[at + 1]);
        const std::size_t length = static_cast<unsigned char>(bytes[at + 2]) << 8 | static_cast<unsigned char>(bytes[at + 3]);
        if (marker >= 0xC0 && marker <= 0xC2) {
            bytes[at + 5] = static_cast<char>(height >> 8);
            bytes[at + 6] = static_cast<char>(height & 0xFF);
            bytes[at + 7] = static_cast<char>(width >> 8);
            bytes[at + 8] = static_cast<char>(width & 0xFF);
            break;
        }
        at += 2 + length;
    }
    return bytes;
}

std::string gif_of_frames(std::size_t frames) {
    // A 1 x 1 screen with a two-colour table.
    std::string out = std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13) + std::string("\x00\x00\x00\xFF\xFF\xFF", 6);
    for (std::size_t i = 0; i < frames; ++i) {
        out += std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);   // a 1 x 1 frame
        out += std::string("\x02\x02\x44\x01\x00", 5);   // clear, pixel 0, end
    }
    out += ';';
    return out;
}

namespace {

// Bits written lowest first, as the lossless WebP bit stream reads them.
class BitWriter {
public:
    void put(std::uint32_t value, int bits) {
        for (int i = 0; i < bits; ++i) {
            if (used_ % 8 == 0) out_ += '\0';
            if ((value >> i) & 1) out_.back() = static_cast<char>(out_.back() | (1 << (used_ % 8)));
            ++used_;
        }
    }
    const std::string& bytes() const { return out_; }

private:
    std::string out_;
    std::size_t used_ = 0;
};

void le(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string riff_chunk(const char* type, const std::string& data) {
    std::string out(type, 4);
    le(out, static_cast<std::uint32_t>(data.size()), 4);
    return out + data + (data.size() % 2 ? std::string(1, '\0') : std::string());
}

// A lossless bit stream of one colour: five prefix codes of one symbol
// each, so that no pixel takes a bit, whatever the size.
std::string vp8l_red(std::uint32_t width, std::uint32_t height) {
    BitWriter bits;
    bits.put(0x2F, 8);
    bits.put(width - 1, 14);
    bits.put(height - 1, 14);
    bits.put(0, 1);   // no alpha
    bits.put(0, 3);   // version
    bits.put(0, 1);   // no transform
    bits.put(0, 1);   // no colour cache
    bits.put(0, 1);   // one prefix code group
    for (const std::uint32_t symbol : {0u, 255u, 0u, 255u, 0u}) {   // green, red, blue, alpha, distance
        bits.put(1, 1);        // a simple code
        bits.put(0, 1);        // of one symbol
        bits.put(1, 1);        // of 8 bits
        bits.put(symbol, 8);
    }
    return riff_chunk("VP8L", bits.bytes());
}

}  // namespace

std::string webp_of_frames(std::size_t frames, std::uint32_t width, std::uint32_t height) {
    const std::string bitstream = vp8l_red(width, height);
    std::string frame;
    frame.append(3 + 3, '\0');          // at 0,0
    le(frame, width - 1, 3);
    le(frame, height - 1, 3);
    le(frame, 100, 3);                   // 100 ms
    frame += '\0';
    const std::string anmf = riff_chunk("ANMF", frame + bitstream);
    std::string header;
    header += '\x02';                    // animated
    header.append(3, '\0');             // reserved
    le(header, width - 1, 3);
    le(header, height - 1, 3);
    std::string animation;
    animation.append(4 + 2, '\0');      // background, endless loop
    std::string body = "WEBP" + riff_chunk("VP8X", header) + riff_chunk("ANIM", animation);
    body.reserve(body.size() + anmf.size() * frames);
    for (std::size_t i = 0; i < frames; ++i) body += anmf;
    std::string out = "RIFF";
    le(out, static_cast<std::uint32_t>(body.size()), 4);
    return out + body;
}

std::string webp_still(std::uint32_t width, std::uint32_t height) {
    const std::string body = "WEBP" + vp8l_red(width, height);
    std::string out = "RIFF";
    le(out, static_cast<std::uint32_t>(body.size()), 4);
    return out + body;
}

std::string png_with_chunk(const char* type, const std::string& data, std::size_t copies) {
    Magick::Image image(Magick::Geometry(8, 6), Magick::Color("red"));
    image.strip();   // no chunks but the picture's own
    const std::string png = encode(image, "PNG");
    constexpr std::size_t kAfterHeader = 8 + 25;   // signature, header chunk
    std::string out = png.substr(0, kAfterHeader);
    std::string chunk;
    png_chunk(chunk, type, data);
    out.reserve(png.size() + chunk.size() * copies);
    for (std::size_t i = 0; i < copies; ++i) out += chunk;
    return out + png.substr(kAfterHeader);
}

std::string text_chunk(const std::string& keyword, const std::string& text) { return keyword + '\0' + text; }

std::string ztxt_chunk(const std::string& keyword, std::uint64_t bytes) {
    return keyword + std::string("\0\0", 2) + zlib_zeros(bytes);   // NUL, deflate
}

std::size_t scans_of(const std::string& jpeg) {
    std::size_t scans = 0;
    // Entropy-coded data escapes every 0xFF: a start-of-scan pair is a marker.
    for (std::size_t at = 2; at + 1 < jpeg.size(); ++at)
        if (static_cast<unsigned char>(jpeg[at]) == 0xFF && static_cast<unsigned char>(jpeg[at + 1]) == 0xDA) ++scans;
    return scans;
}

std::string progressive_jpeg(std::size_t width, std::size_t height, std::size_t repeats) {
    Magick::Image image(Magick::Geometry(width, height), Magick::Color("gray50"));
    image.type(Magick::GrayscaleType);
    image.interlaceType(Magick::PlaneInterlace);
    image.quality(75);
    const std::string jpeg = encode(image, "JPEG");
    const std::size_t last = jpeg.rfind("\xFF\xDA");
    const std::size_t end = jpeg.size() - 2;   // the end-of-image marker
    std::string out = jpeg.substr(0, end);
    const std::string scan = jpeg.substr(last, end - last);
    out.reserve(out.size() + scan.size() * repeats + 2);
    for (std::size_t i = 0; i < repeats; ++i) out += scan;
    return out + jpeg.substr(end);
}

Cost measure(const std::function<void()>& call) {
    // Writing 5 there starts a new peak from the present size.
    std::ofstream("/proc/self/clear_refs") << "5";
    const double before = peak_rss_mb("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    call();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return Cost{seconds, std::max(0.0, peak_rss_mb("VmHWM:") - before)};
}

}  // namespace picture_fixtures

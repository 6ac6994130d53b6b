// What the decoder is handed of a picture: the parts it needs to make the
// first frame's pixels. The others cost far more than their size: the PNG
// decoder inflates and allocates whatever a text or profile chunk declares,
// the WebP decoder decodes and keeps every frame of an animation.
#include <array>

#include "common/images.h"
#include "common/picture_bytes.h"

namespace images {

namespace {

using namespace picture_bytes;

// The chunks that make or colour the pixels; every one of them is small
// and read as stored.
bool pixel_chunk(std::string_view type) {
    static constexpr std::array<std::string_view, 11> kKept{"IHDR", "PLTE", "IDAT", "IEND", "tRNS", "gAMA",
                                                             "cHRM", "sRGB", "sBIT", "bKGD", "pHYs"};
    for (const std::string_view kept : kKept)
        if (type == kept) return true;
    return false;
}

std::string png_pixels_only(std::string_view b) {
    std::string out(b.substr(0, 8));
    std::size_t at = 8;
    // Length, type, data, checksum.
    while (at + 12 <= b.size()) {
        const std::uint64_t length = be32(b, at);
        if (length > b.size() - at - 12) break;
        const std::string_view type = b.substr(at + 4, 4);
        const auto chunk = static_cast<std::size_t>(12 + length);
        if (pixel_chunk(type)) out.append(b.substr(at, chunk));
        at += chunk;
        if (type == "IEND") return out;
    }
    // A chunk cut short stays, for the decoder to find the picture cut short.
    out.append(b.substr(at));
    return out;
}

void put_le32(std::string& out, std::size_t at, std::size_t value) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// An animation keeps its canvas, its other chunks and its first frame, so
// that the decoder still lays that frame on the canvas.
std::string webp_first_frame(std::string_view bytes) {
    // The chunks lie within the length the file's header gives, if shorter.
    const std::string_view b = bytes.substr(0, 8 + static_cast<std::uint64_t>(le32(bytes, 4)));
    std::string out(b.substr(0, 12));
    bool frame_kept = false;
    bool frame_dropped = false;
    std::size_t at = 12;
    // Type, length, data padded to an even length.
    while (at + 8 <= b.size()) {
        const std::uint64_t length = le32(b, at + 4);
        const std::uint64_t padded = 8 + length + (length & 1);
        if (padded > b.size() - at) break;
        const bool frame = b.substr(at, 4) == "ANMF";
        if (frame && frame_kept) {
            frame_dropped = true;
        } else {
            out.append(b.substr(at, static_cast<std::size_t>(padded)));
        }
        frame_kept |= frame;
        at += static_cast<std::size_t>(padded);
    }
    if (!frame_dropped) return std::string(bytes);
    out.append(b.substr(at));
    put_le32(out, 4, out.size() - 8);
    return out;
}

}  // namespace

std::string decoder_input(std::string_view bytes) {
    const auto format = sniff(bytes);
    if (format == Format::Png) return png_pixels_only(bytes);
    if (format == Format::Webp) return webp_first_frame(bytes);
    return std::string(bytes);
}

}  // namespace images

// Listing pictures: download, widen, square and save; fitting into 3:4.
#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>

#include "common/atomic_file.h"
#include "common/diagnostics.h"
#include "common/images.h"
#include "common/paths.h"
#include "common/png_mode.h"
#include "common/text_rules.h"
#include "kuaishou/helper.h"
#include "kuaishou/helper_internal.h"
#include "store/settings.h"

// After the JSON headers: Magick++ declares assert() inside its own namespace.
#include <Magick++.h>

namespace {

using Kind = HelperError::Kind;

constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/119.0.0.0";
// A listing picture is far smaller; a larger reply is not one.
constexpr std::size_t kMaxPictureBytes = 20u * 1024u * 1024u;
// Type 1 pictures narrower than this are scaled up to it before the square is cut.
constexpr int kListingWidth = 600;

using images::init_magick;
using images::Format;

// Listing pictures take only these three of the shared decoder's formats.
std::optional<Format> sniff(std::string_view bytes) {
    // Anything else the shared decoder recognises is treated as unidentified, so decode refuses
    // it.
    const auto format = images::sniff(bytes);
    if (format == Format::Png || format == Format::Jpeg || format == Format::Gif) return format;
    return std::nullopt;
}

// A decoded picture with its pixel format named the way the listing rules
// name them: "1", "L", "LA", "I;16", "P", "RGB", "RGBA", "CMYK".
struct Picture {
    Magick::Image image;
    std::string_view mode;   // always one of the literals above
};

std::string_view png_mode(std::string_view bytes) {
    const std::string_view mode = png_stored_mode(bytes);
    // A PNG whose stored mode comes back empty is treated as RGB.
    return mode.empty() ? "RGB" : mode;
}

// The mode comes from the container: PNG reads its stored mode, and GIF is always "P". JPEG maps
// grey to "L", CMYK to "CMYK" and anything else to "RGB".
Picture decode(std::string_view bytes) {
    const auto format = sniff(bytes);
    if (!format) throw HelperError(Kind::Image, "cannot identify image file");
    init_magick();
    Picture p;
    if (!images::read_magick(p.image, bytes)) throw HelperError(Kind::Image, "cannot decode the picture");
    if (format == Format::Png) {
        p.mode = png_mode(bytes);
    } else if (format == Format::Gif) {
        p.mode = "P";
    } else {
        const auto cs = p.image.colorSpace();
        p.mode = cs == MagickCore::GRAYColorspace ? "L" : cs == MagickCore::CMYKColorspace ? "CMYK" : "RGB";
    }
    return p;
}

// Exactly width x height, Lanczos in both directions.
void resize(Magick::Image& image, int width, int height) {
    if (width <= 0 || height <= 0) throw HelperError(Kind::Value, "height and width must be > 0");
    image.filterType(Magick::LanczosFilter);
    Magick::Geometry g(static_cast<size_t>(width), static_cast<size_t>(height));
    // aspect(true) forces the exact size instead of fitting within it, so proportions are the
    // caller's concern.
    g.aspect(true);
    image.resize(g);
}

void crop(Magick::Image& image, int left, int top, int width, int height) {
    image.crop(Magick::Geometry(static_cast<size_t>(width), static_cast<size_t>(height), left, top));
    // Clears the page offset that cropping leaves, so the result behaves as a picture starting at
    // 0,0.
    image.repage();
}

// The box may reach outside the picture: pixels there are zero-valued.
Magick::Image cut_box(const Magick::Image& image, int left, int top, int width, int height) {
    const int w = static_cast<int>(image.columns());
    const int h = static_cast<int>(image.rows());
    if (left >= 0 && top >= 0 && left + width <= w && top + height <= h) {
        Magick::Image out = image;
        crop(out, left, top, width, height);
        return out;
    }
    // A box that is not wholly inside is drawn onto a canvas of the box's size at (-left, -top).
    // The surround is transparent black when there is a matte channel, else opaque black.
    const bool alpha = image.matte();
    Magick::Image canvas(Magick::Geometry(static_cast<size_t>(width), static_cast<size_t>(height)),
                         Magick::Color(alpha ? "rgba(0,0,0,0)" : "rgb(0,0,0)"));
    canvas.matte(alpha);
    canvas.composite(image, -left, -top, MagickCore::CopyCompositeOp);
    return canvas;
}

// Keeps the channels of the pixel format when the picture is encoded.
void keep_mode(Magick::Image& image, std::string_view mode) {
    // All modes get 8-bit samples; "P", "CMYK" and "I;16" match no branch and only have the depth
    // set.
    image.depth(8);
    if (mode == "RGB") {
        image.matte(false);
        image.type(Magick::TrueColorType);
    } else if (mode == "RGBA") {
        image.type(Magick::TrueColorMatteType);
    } else if (mode == "L" || mode == "1") {
        image.matte(false);
        image.type(Magick::GrayscaleType);
    } else if (mode == "LA") {
        image.type(Magick::GrayscaleMatteType);
    }
}

bool jpeg_holds(std::string_view mode) {
    return mode == "RGB" || mode == "L" || mode == "1" || mode == "CMYK";
}

void save(Magick::Image& image, const std::string& magick, std::string_view mode, const std::string& path) {
    Magick::Blob blob;
    try {
        keep_mode(image, mode);
        if (magick == "PNG") {
            // The PNG encoder would otherwise pick a colour type of its own.
            const char* color_type = mode == "RGBA" ? "6" : mode == "L" || mode == "1" || mode == "I;16" ? "0"
                                   : mode == "LA" ? "4" : mode == "P" ? "3" : "2";
            // These are PNG colour types: 6 RGBA, 0 grey, 4 grey with alpha, 3 palette, 2 RGB.
            image.defineValue("png", "color-type", color_type);
        }
        // Metadata is stripped, and encoding goes to memory first, so a failed encode touches no
        // file.
        image.strip();
        image.magick(magick);
        image.write(&blob);
    } catch (const Magick::Exception& e) {
        throw HelperError(Kind::Image, std::string("cannot encode the picture: ") + e.what());
    }
    const Status written =
        write_file_atomically(utf8_path(path), std::string_view(static_cast<const char*>(blob.data()), blob.length()));
    if (!written) throw HelperError(Kind::File, "cannot write " + path + ": " + written.error());
}

void save_listing_jpeg(Picture& p, const std::string& path) {
    if (!jpeg_holds(p.mode)) throw HelperError(Kind::Image, "cannot write mode " + std::string(p.mode) + " as JPEG");
    // Listing JPEGs use quality 60 with optimised Huffman coding.
    p.image.quality(60);
    p.image.defineValue("jpeg", "optimize-coding", "true");
    save(p.image, "JPEG", p.mode, path);
}

// The encoder an output path's extension names.
std::string format_for(const std::string& path) {
    // The extension is matched case-insensitively, so "photo.JPG" selects JPEG. An unlisted or
    // missing extension raises a Value error.
    std::string ext = path_text(utf8_path(path).extension());
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".jpg" || ext == ".jpeg" || ext == ".jpe" || ext == ".jfif") return "JPEG";
    if (ext == ".png") return "PNG";
    if (ext == ".gif") return "GIF";
    if (ext == ".bmp") return "BMP";
    if (ext == ".tif" || ext == ".tiff") return "TIFF";
    if (ext == ".webp") return "WEBP";
    throw HelperError(Kind::Value, "unknown file extension: " + ext);
}

enum class Attempt { Written, Gif };

// One download and preparation; every failure is an exception.
Attempt prepare_listing(const std::string& url, int type, std::string& path) {
    // Redirects are followed, the body is capped at 20 MiB, and both timeouts are read from the
    // settings on each call.
    http::Request request;
    request.url = url;
    request.headers.emplace_back("User-Agent", kUserAgent);
    request.follow_redirects = true;
    request.max_body = kMaxPictureBytes;
    request.connect_timeout = Settings::connect_timeout();
    request.read_timeout = Settings::read_timeout();
    const http::Response response = http::perform(request);
    if (!response.ok()) throw HelperError(Kind::Request, "picture download failed: " + response.error);

    // Saved under "img" in the current working directory, which is created when missing. A failure
    // there throws, and img_rar catches it like any other failure.
    const std::string folder = path_text(std::filesystem::current_path()) + "/img";
    std::filesystem::create_directories(utf8_path(folder));
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The name is the seconds since the epoch as float text, plus a fresh UUID and .jpg. The path
    // is set even for a GIF, though nothing is written then.
    path = folder + "/" + text_rules::float_repr(now) + Helper().generate_unique_string() + ".jpg";

    if (sniff(response.body) == Format::Gif) return Attempt::Gif;
    Picture p = decode(response.body);
    // Palette and alpha pictures become RGB so that the JPEG writer accepts them; grey and CMYK
    // keep their modes.
    if (p.mode == "P" || p.mode == "RGBA") {
        // Dropped before any resizing, not composited: a live alpha would
        // weight the Lanczos filter and blacken transparent areas.
        p.mode = "RGB";
        keep_mode(p.image, p.mode);
    }
    int w = static_cast<int>(p.image.columns());
    int h = static_cast<int>(p.image.rows());
    // For example, 400x300 scales by 1.5 to 600x450, then keeps the top-left 450x450. A picture of
    // 800x1200 is not scaled and keeps its top 800x800. Other types keep the downloaded size.
    if (type == 1) {
        if (w < kListingWidth) {
            const double ratio = static_cast<double>(kListingWidth) / w;
            h = static_cast<int>(h * ratio);
            w = kListingWidth;
            resize(p.image, w, h);
        }
        if (w != h) {
            const int side = std::min(w, h);
            crop(p.image, 0, 0, side, side);
        }
    }
    save_listing_jpeg(p, path);
    return Attempt::Written;
}

}  // namespace

// retry counts attempts already used, so the defaults allow three downloads. A retry at or above
// max_retry returns "-1" without trying, and a GIF returns "-1" at once.
std::string Helper::img_rar(const std::string& url, int type, int retry, int max_retry) const {
    for (; retry < max_retry; ++retry) {
        try {
            std::string path;
            if (prepare_listing(url, type, path) == Attempt::Gif) return "-1";
            return path;
        } catch (const std::exception&) {
            // The next attempt follows at once.
        }
    }
    return "-1";
}

std::string Helper::generate_unique_string() const {
    // One generator per thread, seeded once from random_device, so threads never share its state.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    std::uint64_t hi = rng();
    std::uint64_t lo = rng();
    hi = (hi & ~0xF000ull) | 0x4000ull;                    // version 4
    // Together with the version nibble above, this makes hex digit 13 a 4 and hex digit 17 one of
    // 8, 9, a or b.
    lo = (lo & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;   // variant 10
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // Emits 32 hex digits, most significant nibble first, with dashes after digits 8, 12, 16 and
    // 20, for 36 characters in all.
    for (int i = 0; i < 32; ++i) {
        const std::uint64_t word = i < 16 ? hi : lo;
        const int shift = 60 - 4 * (i % 16);
        out += kHex[(word >> shift) & 0xF];
        if (i == 7 || i == 11 || i == 15 || i == 19) out += '-';
    }
    return out;
}

std::string Helper::resize_to_3_4_crop(const std::string& input_path, const std::string& output_path,
                                       std::optional<int> target_width, std::optional<int> target_height) const {
    // The mode is taken as decoded, with none of img_rar's RGB conversion, so an RGBA or palette
    // source cannot be written as JPEG.
    Picture p = decode(helper_detail::read_bytes(input_path));
    const int w = static_cast<int>(p.image.columns());
    const int h = static_cast<int>(p.image.rows());
    int tw = 0;
    int th = 0;
    // A given width wins over a given height. Width 300 gives height 400; width 301 gives 401,
    // because 401.33 is truncated.
    if (target_width) {
        tw = *target_width;
        th = static_cast<int>(tw * 4 / 3.0);
    } else if (target_height) {
        th = *target_height;
        tw = static_cast<int>(th * 3 / 4.0);
    } else {
        tw = w;
        th = static_cast<int>(tw * 4 / 3.0);
        print_line("未指定尺寸，默认目标尺寸：" + std::to_string(tw) + "x" + std::to_string(th) + "（3:4）");
    }
    if (tw <= 0 || th <= 0) throw HelperError(Kind::Value, "height and width must be > 0");
    // The larger ratio covers the frame: 1000x1000 into 300x400 uses max(0.3, 0.4) = 0.4, giving
    // 400x400.
    const double scale = std::max(static_cast<double>(tw) / w, static_cast<double>(th) / h);
    const int sw = static_cast<int>(w * scale);
    const int sh = static_cast<int>(h * scale);
    try {
        resize(p.image, sw, sh);
    } catch (const Magick::Exception& e) {
        throw HelperError(Kind::Image, std::string("cannot resize the picture: ") + e.what());
    }
    // Overflow is split evenly, so 400x400 gives crop_x 50 and crop_y 0 and a 300x400 cut. If
    // truncation leaves sw one short of tw, floor_div(-1, 2) is -1, and cut_box pads that column.
    const int crop_x = static_cast<int>(text_rules::floor_div(sw - tw, 2));
    const int crop_y = static_cast<int>(text_rules::floor_div(sh - th, 2));
    Magick::Image cut;
    try {
        cut = cut_box(p.image, crop_x, crop_y, tw, th);
    } catch (const Magick::Exception& e) {
        throw HelperError(Kind::Image, std::string("cannot cut the picture: ") + e.what());
    }

    const std::string magick = format_for(output_path);
    if (magick == "JPEG" && !jpeg_holds(p.mode))
        throw HelperError(Kind::Image, "cannot write mode " + std::string(p.mode) + " as JPEG");
    save(cut, magick, p.mode, output_path);
    return output_path;
}

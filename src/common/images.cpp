#include "common/images.h"

#include <Magick++.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <iterator>
#include <mutex>

namespace images {

void init_magick() {
    static std::once_flag once;
    std::call_once(once, [] {
        Magick::InitializeMagick(nullptr);
        // Pictures are decoded on several workers at once; one thread each
        // keeps them from fighting over the cores.
        Magick::ResourceLimits::thread(1);
        // Set here, not left to a policy file that may be missing or lax.
        // The library keeps the lower of these and the policy's values.
        Magick::ResourceLimits::width(kLimits.width);
        Magick::ResourceLimits::height(kLimits.height);
        Magick::ResourceLimits::area(kLimits.area);
        Magick::ResourceLimits::memory(kLimits.memory);
        Magick::ResourceLimits::map(kLimits.map);
        Magick::ResourceLimits::disk(kLimits.disk);
        Magick::ResourceLimits::listLength(kLimits.frames);
    });
}

namespace {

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

bool starts_with(std::string_view bytes, std::string_view signature) { return bytes.substr(0, signature.size()) == signature; }

// A picture cut short: its missing part would show as grey. The decoders say
// so in either case ("Premature end of JPEG file", "Corrupt JPEG data:
// premature end of data segment"), possibly in a later message of the chain.
bool cut_short(const Magick::Exception& warning) {
    for (const Magick::Exception* e = &warning; e; e = e->nested()) {
        std::string text = e->what();
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (text.find("premature end") != std::string::npos) return true;
    }
    return false;
}

// The library names Windows v3 and OS/2 bitmaps apart from the later ones.
bool decoded_as(const std::string& decoded, Format format) {
    if (format == Format::Bmp) return decoded == "BMP" || decoded == "BMP3" || decoded == "BMP2";
    return decoded == magick_name(format);
}

// CMYK pictures (JPEGs from print work) would show their raw channels.
void to_srgb(Magick::Image& image) {
    if (image.colorSpace() == MagickCore::CMYKColorspace) image.colorSpace(MagickCore::sRGBColorspace);
}

std::atomic<std::chrono::milliseconds::rep> g_decode_time{kDecodeTime.count()};

// The decoders report their progress as they go (row by row, pass by pass);
// a report after the picture's time is up stops the decoder. The time runs
// from the first report: a decode may first wait for another one (the
// library reads one PNG at a time in the whole process), and what comes
// before the rows is bounded by what the decoder is handed. Set on the image
// only while it is read: the image outlives this.
class DecodeClock {
public:
    explicit DecodeClock(Magick::Image& image) : image_(image), time_(g_decode_time.load()) {
        MagickCore::SetImageInfoProgressMonitor(image_.imageInfo(), &DecodeClock::report, this);
    }
    ~DecodeClock() {
        MagickCore::SetImageInfoProgressMonitor(image_.imageInfo(), nullptr, nullptr);
        MagickCore::SetImageProgressMonitor(image_.image(), nullptr, nullptr);
    }
    DecodeClock(const DecodeClock&) = delete;
    DecodeClock& operator=(const DecodeClock&) = delete;

    bool ran_out() const { return ran_out_; }

private:
    static MagickCore::MagickBooleanType report(const char*, MagickCore::MagickOffsetType, MagickCore::MagickSizeType,
                                                void* self) {
        auto* clock = static_cast<DecodeClock*>(self);
        const auto now = std::chrono::steady_clock::now();
        if (!clock->deadline_) clock->deadline_ = now + clock->time_;
        if (now <= *clock->deadline_ && !clock->ran_out_) return MagickCore::MagickTrue;
        clock->ran_out_ = true;
        return MagickCore::MagickFalse;
    }

    Magick::Image& image_;
    const std::chrono::milliseconds time_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    bool ran_out_ = false;
};

}  // namespace

std::optional<Format> sniff(std::string_view bytes) {
    using namespace std::string_view_literals;
    if (starts_with(bytes, "\x89PNG\r\n\x1a\n"sv)) return Format::Png;
    if (starts_with(bytes, "\xFF\xD8\xFF"sv)) return Format::Jpeg;
    if (starts_with(bytes, "GIF87a"sv) || starts_with(bytes, "GIF89a"sv)) return Format::Gif;
    if (bytes.size() >= 12 && starts_with(bytes, "RIFF"sv) && bytes.substr(8, 4) == "WEBP"sv) return Format::Webp;
    if (starts_with(bytes, "BM"sv)) return Format::Bmp;
    return std::nullopt;
}

const char* magick_name(Format format) {
    switch (format) {
    case Format::Png: return "PNG";
    case Format::Jpeg: return "JPEG";
    case Format::Gif: return "GIF";
    case Format::Webp: return "WEBP";
    case Format::Bmp: return "BMP";
    }
    return "";
}

void set_decode_time(std::chrono::milliseconds time) { g_decode_time = time.count(); }

std::optional<Format> read_magick(Magick::Image& image, std::string_view bytes) {
    const auto format = sniff(bytes);
    if (!format) return std::nullopt;
    // Refused before the decoder reserves anything for the declared size or
    // spends time on it.
    const auto size = declared_size(bytes);
    if (!size || !within_bounds(*size) || !within_work_bounds(bytes, *size)) return std::nullopt;
    const std::string input = decoder_input(bytes);
    init_magick();
    try {
        DecodeClock clock(image);
        try {
            // Named to the decoder: the library then reads the bytes with that
            // coder alone instead of guessing one from the content.
            image.magick(magick_name(*format));
            // An animation shows its first frame; the decoder stops there
            // instead of reading every frame.
            image.subRange(1);
            image.read(Magick::Blob(input.data(), input.size()));
        } catch (const Magick::Warning& w) {
            // A warning (stray bytes in a JPEG, a bad checksum) still leaves
            // the picture read; a file cut short does not.
            if (cut_short(w)) return std::nullopt;
        }
        if (clock.ran_out()) return std::nullopt;
    } catch (const Magick::Exception&) {
        return std::nullopt;
    }
    if (image.columns() == 0 || image.rows() == 0) return std::nullopt;
    if (!decoded_as(image.magick(), *format)) return std::nullopt;
    return format;
}

std::optional<QImage> decode(std::string_view bytes) {
    Magick::Image image;
    if (!read_magick(image, bytes)) return std::nullopt;
    try {
        to_srgb(image);
        return to_qimage(image);
    } catch (const Magick::Exception&) {
        return std::nullopt;
    }
}

std::optional<QImage> decode_resized(std::string_view bytes, int width, int height) {
    if (width <= 0 || height <= 0) return std::nullopt;
    const auto size = declared_size(bytes);
    if (!size) return std::nullopt;
    init_magick();
    try {
        Magick::Image image;
        // Lets the JPEG decoder scale down while it decodes, to no less than
        // twice the wanted size; the Lanczos resize below sets the exact size.
        // Never more than the picture: a larger hint would have the decoder
        // scale a narrow side up, and the whole picture with it.
        const auto hint = [](int wanted, std::uint32_t side) {
            return std::to_string(std::min<std::uint64_t>(2ull * static_cast<std::uint64_t>(wanted), side));
        };
        image.defineValue("jpeg", "size", hint(width, size->width) + "x" + hint(height, size->height));
        if (!read_magick(image, bytes)) return std::nullopt;
        to_srgb(image);
        lanczos_to(image, width, height);
        return to_qimage(image);
    } catch (const Magick::Exception&) {
        return std::nullopt;
    }
}

std::optional<QImage> load_file(const std::filesystem::path& file) {
    // Read as bytes: a file name handed to the library could name a coder
    // of its own ("msl:...", "label:...").
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return decode(bytes);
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

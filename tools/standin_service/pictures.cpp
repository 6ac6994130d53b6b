/*
 * Draws the numbered sample pictures with Magick++ and serves them under "img/". sample_picture
 * checks a "<n>.<ext>" name against n from 1 to kPictureCount and against the three formats. It
 * then returns bytes from a process-wide cache, or draws them with draw, whose size, colours and
 * shape places all follow from n. picture_reply answers 404 for any name outside the set.
 */
#include "pictures.h"

#include <charconv>
#include <cmath>
#include <map>
#include <mutex>

#include <Magick++.h>

#include "sample_data.h"

namespace standin {
namespace {

struct Format {
    const char* ext;
    const char* magick;
    const char* type;
};
constexpr Format kFormats[] = {
    {"png", "PNG", "image/png"},
    {"jpg", "JPEG", "image/jpeg"},
    {"gif", "GIF", "image/gif"},
};

// The colour has a fixed saturation: every channel lies between 0.25*value and value. fmod wraps
// hues above 1, so hue+0.5 still works. h lies in [0,6), and the default case covers 5. Hue 0
// gives {value, 0.25*value, 0.25*value}.
Magick::ColorRGB hue_colour(double hue, double value) {
    const double h = std::fmod(hue, 1.0) * 6.0;
    const double f = h - std::floor(h);
    const double p = 0.25 * value, q = value * (1.0 - 0.75 * f), t = value * (0.25 + 0.75 * f);
    switch (static_cast<int>(h)) {
    case 0: return {value, t, p};
    case 1: return {q, value, p};
    case 2: return {p, value, t};
    case 3: return {p, q, value};
    case 4: return {t, p, value};
    default: return {value, p, q};
    }
}

// A coloured background with a frame, a disc and a bar whose places depend
// on n, so that every picture looks different.
std::string draw(int n, const Format& format) {
    const auto [w, h] = picture_size(n);
    // n=48 gives hue 1.0, which fmod wraps to the same colours as hue 0.
    const double hue = n / static_cast<double>(kPictureCount);
    Magick::Image image(Magick::Geometry(static_cast<std::size_t>(w), static_cast<std::size_t>(h)),
                        hue_colour(hue, 0.9));
    image.strokeColor(hue_colour(hue + 0.5, 0.5));
    // The stroke is never thinner than 2 pixels. An 800 wide picture gets 13.
    image.strokeWidth(std::max(2, w / 60));
    image.fillColor(Magick::Color("none"));
    image.draw(Magick::DrawableRectangle(w * 0.05, h * 0.05, w * 0.95, h * 0.95));
    image.strokeWidth(0);
    image.fillColor(hue_colour(hue + 0.33, 0.8));
    // Worked case, n=7: the size is 480x480, r = 480*0.19 = 91.2 and cx = 480*0.3 = 144, because
    // 7%7 is 0.
    const double r = std::min(w, h) * (0.15 + 0.02 * (n % 5));
    const double cx = w * (0.3 + 0.05 * (n % 7)), cy = h * 0.4;
    image.draw(Magick::DrawableCircle(cx, cy, cx + r, cy));
    image.fillColor(hue_colour(hue + 0.66, 0.7));
    image.draw(Magick::DrawableRectangle(w * 0.15, h * 0.72, w * (0.3 + 0.06 * (n % 10)), h * 0.82));
    image.depth(8);
    image.magick(format.magick);
    if (std::string_view(format.magick) == "JPEG")
        image.quality(85);
    image.strip();   // no time stamps, so the bytes stay the same
    Magick::Blob blob;
    image.write(&blob);
    return std::string(static_cast<const char*>(blob.data()), blob.length());
}

Reply picture_reply(const Call& call) {
    // substr(4) drops the four characters of the "img/" route prefix.
    const auto picture = sample_picture(std::string_view(call.request.path).substr(4));
    if (!picture)
        return Reply{404, "text/plain", "not found", false};
    return Reply{200, picture->content_type, picture->bytes, false};
}

}  // namespace

std::pair<int, int> picture_size(int n) {
    static constexpr std::pair<int, int> kSizes[] = {{800, 800}, {480, 480}, {750, 1000},
                                                     {640, 360}, {120, 120}, {1000, 750}};
    // n=6 wraps to index 0, giving 800x800.
    return kSizes[n % 6];
}

std::optional<Picture> sample_picture(std::string_view name) {
    const auto dot = name.find('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    int n = 0;
    const auto digits = name.substr(0, dot);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // A leading zero is accepted, so "07.png" reads as 7 but is cached under its own name. Signs
    // and an empty number are refused.
    if (ec != std::errc{} || end != digits.data() + digits.size() || n < 1 || n > kPictureCount)
        return std::nullopt;
    const Format* format = nullptr;
    // The extension must match exactly in lower case, so "1.PNG" and "1.jpeg" give nullopt.
    for (const Format& f : kFormats)
        if (name.substr(dot + 1) == f.ext)
            format = &f;
    if (format == nullptr)
        return std::nullopt;

    // Pictures are drawn outside the lock, so that a page of them arrives
    // in parallel; the first one drawn of a name is kept.
    static std::mutex mutex;
    static std::map<std::string, std::string, std::less<>> cache;
    static std::once_flag init;
    // Magick++ is set up once, by whichever thread draws first, before any drawing.
    std::call_once(init, [] { Magick::InitializeMagick(nullptr); });
    {
        std::lock_guard lock(mutex);
        if (auto it = cache.find(name); it != cache.end())
            return Picture{format->type, it->second};
    }
    std::string bytes = draw(n, *format);
    std::lock_guard lock(mutex);
    // emplace keeps an entry stored by another thread while this one drew, and drops the bytes
    // just drawn.
    auto it = cache.emplace(std::string(name), std::move(bytes)).first;
    return Picture{format->type, it->second};
}

void add_picture_routes(RouteTable& table) { table.prefixed.emplace_back("img/", Route{"GET", picture_reply}); }

}  // namespace standin

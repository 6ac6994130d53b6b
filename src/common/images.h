#pragma once
// Pictures: decoded (format told from the content), resized with Lanczos
// filtering, handed over as QImage. Safe on worker threads; only the GUI
// thread turns a QImage into a QPixmap.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <QImage>

namespace images {

std::optional<QImage> load_file(const std::filesystem::path& file);
std::optional<QImage> decode(std::string_view bytes);

// Decodes and resizes to exactly width x height with Lanczos filtering in
// one go, without a full-size copy (the pictures of goods cards).
std::optional<QImage> decode_resized(std::string_view bytes, int width, int height);

// Lanczos resize to exactly width x height.
QImage resize_lanczos(const QImage& image, int width, int height);

// Scaled to the width, the height by the same factor and cut to whole pixels.
std::optional<QImage> load_scaled_to_width(const std::filesystem::path& file, int width);

}  // namespace images

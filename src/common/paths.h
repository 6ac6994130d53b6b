#pragma once
// Paths are built from and shown as UTF-8 text on every platform.
#include <filesystem>
#include <string>
#include <string_view>

inline std::string path_text(const std::filesystem::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

inline std::filesystem::path utf8_path(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

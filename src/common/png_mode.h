#pragma once
// The pixel format a PNG file stores, read from its header chunk, named the
// way the picture rules name them: "1", "L", "I;16", "P", "LA", "RGB", "RGBA".
// Empty when the bytes are no PNG header.
#include <string_view>

inline std::string_view png_stored_mode(std::string_view bytes) {
    if (bytes.size() < 26 || bytes.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8)) return {};
    const auto depth = static_cast<unsigned char>(bytes[24]);
    switch (static_cast<unsigned char>(bytes[25])) {
    case 0: return depth == 1 ? "1" : depth == 16 ? "I;16" : "L";
    case 3: return "P";
    case 4: return "LA";
    case 6: return "RGBA";
    default: return "RGB";
    }
}

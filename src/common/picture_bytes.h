/*
 * Reads unsigned 8 to 32-bit values at a byte offset, big- or little-endian, composing the wider
 * reads from the narrower ones.
 */
#pragma once
// Whole numbers read from a picture's bytes; the caller checks the bounds.
#include <cstdint>
#include <string_view>

namespace images::picture_bytes {

// The cast to unsigned char stops bytes from 0x80 up from sign-extending. For example, le24 of the
// bytes 01 02 03 gives 0x030201.
inline std::uint32_t byte(std::string_view b, std::size_t at) { return static_cast<unsigned char>(b[at]); }
inline std::uint32_t be16(std::string_view b, std::size_t at) { return byte(b, at) << 8 | byte(b, at + 1); }
inline std::uint32_t le16(std::string_view b, std::size_t at) { return byte(b, at) | byte(b, at + 1) << 8; }
inline std::uint32_t le24(std::string_view b, std::size_t at) { return le16(b, at) | byte(b, at + 2) << 16; }
inline std::uint32_t le32(std::string_view b, std::size_t at) { return le24(b, at) | byte(b, at + 3) << 24; }
inline std::uint32_t be32(std::string_view b, std::size_t at) { return be16(b, at) << 16 | be16(b, at + 2); }

}  // namespace images::picture_bytes

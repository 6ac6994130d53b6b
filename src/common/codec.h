#pragma once
// Base64 and gzip.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace codec {

std::string base64_encode(std::string_view bytes);

// Standard alphabet; characters outside it (line breaks, blanks) are skipped;
// wrong padding fails.
std::optional<std::string> base64_decode(std::string_view text);
// The same into buffer, which is grown (never shrunk) as needed and can be
// used again without clearing it: the size decoded into its start.
std::optional<std::size_t> base64_decode_into(std::string_view text, std::string& buffer);

// A gzip stream of the bytes (level 9). A non-zero mtime goes into the
// header's modification-time field (seconds since the epoch).
std::string gzip_compress(std::string_view bytes, std::uint32_t mtime = 0);

// Inflates a gzip stream; several concatenated members come out as one. Fails
// on a broken stream and when the output would pass max_output bytes.
inline constexpr std::size_t kDefaultInflateCap = 64u * 1024u * 1024u;
std::optional<std::string> gzip_decompress(std::string_view bytes, std::size_t max_output = kDefaultInflateCap);
// The same into buffer, as base64_decode_into.
std::optional<std::size_t> gzip_decompress_into(std::string_view bytes, std::size_t max_output, std::string& buffer);

// Lower-case hex digests.
std::string md5_hex(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

}  // namespace codec

#include "common/codec.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>

#include <openssl/evp.h>
#include <zlib.h>

namespace codec {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0-63 for the alphabet, 64 for every other byte.
constexpr std::array<unsigned char, 256> make_decode_table() {
    std::array<unsigned char, 256> table{};
    for (auto& v : table) v = 64;
    for (unsigned char i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}
constexpr auto kDecode = make_decode_table();

// Largest piece handed to zlib at once (its counters are unsigned int).
constexpr std::size_t kZlibPiece = UINT_MAX;

std::string hex_digest(std::string_view bytes, const EVP_MD* md) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (md == nullptr || EVP_Digest(bytes.data(), bytes.size(), digest, &length, md, nullptr) != 1) return {};
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0xF];
    }
    return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                                (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                                static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::size_t> base64_decode_into(std::string_view text, std::string& buffer) {
    // CPython's binascii.a2b_base64 in its default (non-strict) mode, which
    // base64.b64decode(text) uses: bytes outside the alphabet are skipped; a
    // '=' counts only after at least two data characters of a quartet, and once
    // it completes the quartet the rest of the text is ignored; a data
    // character resets the count of '='. Fails when the text ends inside a
    // quartet.
    if (buffer.size() < text.size() / 4 * 3 + 3) buffer.resize(text.size() / 4 * 3 + 3);
    char* const begin = buffer.data();
    char* o = begin;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    int quad_pos = 0;
    int pads = 0;
    unsigned char left = 0;
    while (p < end) {
        // Whole quartets of data characters, the bulk of any text, at once.
        if (quad_pos == 0 && end - p >= 4) {
            const unsigned a = kDecode[p[0]], b = kDecode[p[1]], c = kDecode[p[2]], d = kDecode[p[3]];
            if ((a | b | c | d) < 64) {
                const std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
                o[0] = static_cast<char>(v >> 16);
                o[1] = static_cast<char>(v >> 8);
                o[2] = static_cast<char>(v);
                o += 3;
                p += 4;
                pads = 0;
                continue;
            }
        }
        const char ch = static_cast<char>(*p++);
        if (ch == '=') {
            if (quad_pos >= 2 && quad_pos + ++pads >= 4) return static_cast<std::size_t>(o - begin);
            continue;
        }
        const unsigned char v = kDecode[static_cast<unsigned char>(ch)];
        if (v >= 64) continue;
        pads = 0;
        switch (quad_pos) {
            case 0:
                left = v;
                quad_pos = 1;
                break;
            case 1:
                *o++ = static_cast<char>((left << 2) | (v >> 4));
                left = v & 0x0F;
                quad_pos = 2;
                break;
            case 2:
                *o++ = static_cast<char>((left << 4) | (v >> 2));
                left = v & 0x03;
                quad_pos = 3;
                break;
            default:
                *o++ = static_cast<char>((left << 6) | v);
                quad_pos = 0;
                break;
        }
    }
    if (quad_pos != 0) return std::nullopt;
    return static_cast<std::size_t>(o - begin);
}

std::optional<std::string> base64_decode(std::string_view text) {
    std::string out;
    const auto size = base64_decode_into(text, out);
    if (!size) return std::nullopt;
    out.resize(*size);
    return out;
}

std::string gzip_compress(std::string_view bytes, std::uint32_t mtime) {
    z_stream zs{};
    // Level 9, as Python's gzip.compress.
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    gz_header header{};
    if (mtime != 0) {
        header.time = mtime;
        header.os = 255;   // unknown
        deflateSetHeader(&zs, &header);
    }
    std::string out;
    const auto* next = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t remaining = bytes.size();
    std::array<unsigned char, 64 * 1024> buffer;
    int rc = Z_OK;
    do {
        if (zs.avail_in == 0 && remaining > 0) {
            const std::size_t piece = std::min(remaining, kZlibPiece);
            zs.next_in = const_cast<unsigned char*>(next);
            zs.avail_in = static_cast<uInt>(piece);
            next += piece;
            remaining -= piece;
        }
        zs.next_out = buffer.data();
        zs.avail_out = static_cast<uInt>(buffer.size());
        rc = deflate(&zs, remaining == 0 ? Z_FINISH : Z_NO_FLUSH);
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - zs.avail_out);
    } while (rc == Z_OK || rc == Z_BUF_ERROR);
    deflateEnd(&zs);
    return rc == Z_STREAM_END ? out : std::string();
}

namespace {

// One inflater per thread, reset for each stream: setting one up allocates
// and clears its window and state, which costs as much as a small record.
struct Inflater {
    z_stream zs{};
    bool ok = false;
    Inflater() { ok = inflateInit2(&zs, 16 + MAX_WBITS) == Z_OK; }
    ~Inflater() {
        if (ok) inflateEnd(&zs);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
};

}  // namespace

std::optional<std::size_t> gzip_decompress_into(std::string_view bytes, std::size_t max_output, std::string& buffer) {
    // As Python's gzip.decompress: no bytes at all give no bytes; members follow
    // one another, with any zero bytes after a member skipped; anything else
    // after a member must be another member.
    if (bytes.empty()) return 0;

    thread_local Inflater inflater;
    if (!inflater.ok || inflateReset(&inflater.zs) != Z_OK) return std::nullopt;
    z_stream& zs = inflater.zs;

    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t pos = 0;   // input bytes consumed
    // Inflated straight into the buffer, of which the first room bytes are
    // in use and grow as needed; records inflate to about four times their
    // packed size.
    std::size_t used = 0;
    std::size_t room_end = std::min(max_output, std::max<std::size_t>(size * 4, 4096));
    if (buffer.size() < room_end) buffer.resize(room_end);
    for (;;) {
        if (used == room_end && room_end < max_output) {
            room_end = std::min(max_output, room_end * 2);
            if (buffer.size() < room_end) buffer.resize(room_end);
        }
        // At the cap, one byte of room tells whether anything more would come.
        unsigned char probe = 0;
        const bool full = used == room_end;
        const std::size_t piece = std::min(size - pos, kZlibPiece);
        const std::size_t room = full ? 1 : std::min(room_end - used, kZlibPiece);
        zs.next_in = const_cast<unsigned char*>(data + pos);
        zs.avail_in = static_cast<uInt>(piece);
        zs.next_out = full ? &probe : reinterpret_cast<unsigned char*>(buffer.data() + used);
        zs.avail_out = static_cast<uInt>(room);
        const int rc = inflate(&zs, Z_NO_FLUSH);
        pos += piece - zs.avail_in;
        const std::size_t produced = room - zs.avail_out;
        if (full && produced > 0) return std::nullopt;
        if (!full) used += produced;

        if (rc == Z_STREAM_END) {
            while (pos < size && data[pos] == 0) ++pos;
            if (pos == size) return used;
            if (inflateReset(&zs) != Z_OK) return std::nullopt;
        } else if (rc == Z_OK || rc == Z_BUF_ERROR) {
            // No progress means the stream ended before its end marker.
            if (produced == 0 && piece == zs.avail_in) return std::nullopt;
        } else {
            return std::nullopt;   // broken data, a preset dictionary, no memory
        }
    }
}

std::optional<std::string> gzip_decompress(std::string_view bytes, std::size_t max_output) {
    std::string out;
    const auto size = gzip_decompress_into(bytes, max_output, out);
    if (!size) return std::nullopt;
    out.resize(*size);
    return out;
}

std::string md5_hex(std::string_view bytes) {
    return hex_digest(bytes, EVP_md5());
}

std::string sha256_hex(std::string_view bytes) {
    return hex_digest(bytes, EVP_sha256());
}

}  // namespace codec

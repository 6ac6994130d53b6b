#pragma once
// Member names that all share one value of the standard string hash, as a
// hostile reply could send them. libstdc++ hashes strings with a Murmur-style
// function and a fixed seed; its mixing of an 8-byte block can be undone, so
// for any first block the second block that lands the state on a chosen
// value can be solved for. Only names whose solved block is plain printable
// ASCII (no quote of either kind, no backslash) are kept, so the names fit a
// JSON text and a quoted literal as they stand.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace colliding {

inline constexpr std::uint64_t kMul = 0xc6a4a7935bd1e995ull;
inline constexpr std::uint64_t kSeed = 0xc70f6907ull;

inline std::uint64_t shift_mix(std::uint64_t v) { return v ^ (v >> 47); }
inline std::uint64_t mix(std::uint64_t k) { return shift_mix(k * kMul) * kMul; }
inline std::uint64_t inverse(std::uint64_t a) {
    std::uint64_t x = a;   // Newton's step doubles the correct low bits each time
    for (int i = 0; i < 6; ++i) x *= 2 - a * x;
    return x;
}
inline std::uint64_t load(const char* p) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, 8);
    return v;
}

// The libstdc++ string hash of a text whose length is a multiple of 8.
inline std::uint64_t murmur(std::string_view s) {
    std::uint64_t h = kSeed ^ (s.size() * kMul);
    for (std::size_t i = 0; i + 8 <= s.size(); i += 8) {
        h ^= mix(load(s.data() + i));
        h *= kMul;
    }
    h = shift_mix(h) * kMul;
    return shift_mix(h);
}

// Whether std::hash of this standard library is the function above.
inline bool standard_hash_is_murmur() {
    for (const char* s : {"0123456789abcdef", "member__member__"})
        if (std::hash<std::string_view>{}(s) != murmur(s)) return false;
    return true;
}

inline bool plain(std::uint64_t block) {
    for (int i = 0; i < 8; ++i) {
        const auto c = static_cast<unsigned char>(block >> (8 * i));
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\'' || c == '\\') return false;
    }
    return true;
}

// n distinct 16-byte names of one standard hash value.
inline std::vector<std::string> names(std::size_t n) {
    const std::uint64_t inv = inverse(kMul);
    const std::uint64_t start = kSeed ^ (16 * kMul);
    const std::uint64_t target_times_inv = 0x0123456789abcdefull * inv;
    std::vector<std::string> out;
    char first[9] = {};
    for (std::uint64_t i = 0; out.size() < n; ++i) {
        // The first block: the counter in 8 letters of a 64-character alphabet.
        static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
        for (int k = 0; k < 8; ++k) first[k] = kAlphabet[(i >> (6 * k)) & 63];
        const std::uint64_t state = (start ^ mix(load(first))) * kMul;
        const std::uint64_t second = shift_mix((target_times_inv ^ state) * inv) * inv;
        if (!plain(second)) continue;
        std::string name(first, 8);
        name.append(reinterpret_cast<const char*>(&second), 8);
        out.push_back(std::move(name));
    }
    return out;
}

// Distinct names of the same length and alphabet with unrelated hashes.
inline std::vector<std::string> ordinary_names(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) {
        char name[17];
        std::snprintf(name, sizeof name, "r%015llu",
                      static_cast<unsigned long long>((i * 2654435761ull) % 1000000000000000ull));
        out.emplace_back(name, 16);
    }
    return out;
}

// The shortest of a few runs, in seconds.
template <class F>
double best_seconds(F&& f, int runs = 3) {
    double best = 1e9;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

}  // namespace colliding

/*
 * Computes the keyed hash that MemberIndex files member names under once an object grows past its
 * scan limit, and moves a finished object's members out of the shared list. The key is drawn on
 * the first hash and reused by every later one, so hashes stay comparable for the whole process.
 * take_object needs base no greater than members.size(), or the reserve size wraps around.
 */
#include "common/member_index.h"

#include <cstring>
#include <iterator>
#include <random>

namespace member_index {
namespace {

struct Key {
    std::uint64_t k0, k1;
};

const Key& process_key() {
    // A function-local static is set up once even when several threads hash at once, so every
    // caller sees the same key.
    static const Key key = [] {
        std::random_device device;
        const auto draw = [&device] {
            // std::random_device yields 32 bits per call, so two draws fill one 64-bit half of the
            // key.
            return (static_cast<std::uint64_t>(device()) << 32) ^ static_cast<std::uint64_t>(device());
        };
        return Key{draw(), draw()};
    }();
    return key;
}

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
    std::uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    }
    void absorb(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

}  // namespace

std::uint64_t keyed_hash(std::string_view bytes) {
    const Key& key = process_key();
    State s{0x736f6d6570736575ull ^ key.k0, 0x646f72616e646f6dull ^ key.k1, 0x6c7967656e657261ull ^ key.k0,
            0x7465646279746573ull ^ key.k1};
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    for (; left >= 8; p += 8, left -= 8) {
        std::uint64_t m = 0;
        std::memcpy(&m, p, 8);
        s.absorb(m);
    }
    // The last word holds the length's low byte at the top and the 0 to 7 leftover bytes below it,
    // first byte lowest. For 10 bytes, one word is absorbed in the loop, and last is (10 << 56) |
    // p[0] | p[1] << 8.
    std::uint64_t last = static_cast<std::uint64_t>(bytes.size()) << 56;
    for (std::size_t i = 0; i < left; ++i) last |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    s.absorb(last);
    s.v2 ^= 0xff;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

nlohmann::ordered_json take_object(MemberIndex::Members& members, std::size_t base) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    auto& object = *out.get_ptr<nlohmann::ordered_json::object_t*>();
    object.reserve(members.size() - base);
    for (auto it = members.begin() + static_cast<std::ptrdiff_t>(base); it != members.end(); ++it)
        object.emplace_back(std::move(it->first), std::move(it->second));
    // Only moved-from entries remain past base, and dropping them lets the enclosing object
    // continue from base.
    members.resize(base);
    return out;
}

}  // namespace member_index

#pragma once
// Where the members of an object being read already stand, for the test for
// a repeated name: a plain scan while the object is small, a hash of the
// names (pointing at positions, as the names move when the list grows) once
// it holds more than a few dozen, so that an object of 100,000 members is
// read in linear time. The hash is keyed with a key drawn at random once per
// process: the standard string hash has a fixed seed, so a reply could carry
// thousands of names of one hash value (or of one bucket) and make every
// look-up walk all of them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace member_index {

// SipHash-1-3 of the bytes under this process's key.
std::uint64_t keyed_hash(std::string_view bytes);

inline constexpr std::size_t kNone = static_cast<std::size_t>(-1);

class MemberIndex {
public:
    using Members = std::vector<std::pair<std::string, nlohmann::ordered_json>>;

    // The position of the member named key among members[base..], or kNone.
    std::size_t find(const Members& members, std::size_t base, std::string_view key) const {
        if (!hashed_) {
            // Most names are new: a name whose length and last byte no
            // earlier member shares is not looked for.
            if ((seen_ & mark(key)) == 0) return kNone;
            for (std::size_t i = base; i < members.size(); ++i)
                if (members[i].first == key) return i;
            return kNone;
        }
        const auto [from, to] = positions_.equal_range(keyed_hash(key));
        for (auto it = from; it != to; ++it)
            if (members[it->second].first == key) return it->second;
        return kNone;
    }

    // After a new member was appended.
    void added(const Members& members, std::size_t base) {
        if (hashed_) {
            positions_.emplace(keyed_hash(members.back().first), members.size() - 1);
            return;
        }
        seen_ |= mark(members.back().first);
        if (members.size() - base > kScanLimit) {
            hashed_ = true;
            positions_.reserve(2 * (members.size() - base));
            for (std::size_t i = base; i < members.size(); ++i) positions_.emplace(keyed_hash(members[i].first), i);
        }
    }

    // Appends the member, or gives an earlier one of the same name the new
    // value, where it stands.
    void put(Members& members, std::size_t base, std::string&& key, nlohmann::ordered_json&& value) {
        if (const std::size_t first = find(members, base, key); first != kNone) {
            members[first].second = std::move(value);
            return;
        }
        members.emplace_back(std::move(key), std::move(value));
        added(members, base);
    }

private:
    static constexpr std::size_t kScanLimit = 32;

    static std::uint64_t mark(std::string_view key) {
        const unsigned last = key.empty() ? 0u : static_cast<unsigned char>(key.back());
        return std::uint64_t{1} << ((key.size() * 7 + last) & 63);
    }

    struct Identity {
        std::size_t operator()(std::uint64_t h) const { return static_cast<std::size_t>(h); }
    };
    bool hashed_ = false;
    std::uint64_t seen_ = 0;   // mark() of every member while not hashed
    std::unordered_multimap<std::uint64_t, std::size_t, Identity> positions_;
};

// The object of members[base..], moved out; members is cut back to base.
nlohmann::ordered_json take_object(MemberIndex::Members& members, std::size_t base);

}  // namespace member_index

/*
 * Computes the request signature: the values of every parameter but "sign", sorted by name,
 * joined, form-escaped, with the key appended, then MD5-hashed to hex.
 */
#include "records/request_sign.h"

#include <algorithm>

#include "common/codec.h"

std::string request_sign_text(const http::Fields& params, const std::string& key) {
    std::vector<const std::pair<std::string, std::string>*> sorted;
    for (const auto& p : params)
        if (p.first != "sign") sorted.push_back(&p);
    // UTF-8 byte order is code point order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    std::string joined;
    // Only values are joined, never names: parameters b = "2", a = "1" give "12".
    for (const auto* p : sorted) joined += p->second;
    return http::form_escape(joined) + key;
}

std::string request_sign(const http::Fields& params, const std::string& key) {
    return codec::md5_hex(request_sign_text(params, key));
}

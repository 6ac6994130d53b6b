/*
 * Starts a StandinService on a free port before each test and gives tests a small HTTP client
 * built on cpp-httplib. A test builds Fields, escape and encode turn them into a query or form
 * body, and get/post send them as written, with URL encoding off. answer() turns each reply into
 * status, content type, body and leniently parsed JSON. login posts the form made from the
 * service's own options and returns the access token, and search appends a signature from sign_of
 * with the service's sign key before sending.
 */
#pragma once
// A stand-in service on port 0 per test, and a small client for it written
// the way the program sends its requests.
#include <algorithm>
#include <cctype>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "common/codec.h"
#include "standin_service.h"

namespace standin_test {

using Json = nlohmann::ordered_json;
using standin::Fields;

inline const std::string kPhone = "13800000000";
inline const std::string kPassword = "demo1234";

// Form escaping written out as the program's rule states it: letters, digits
// and "_.-~" stay, every other byte is %XX, and a blank is "+".
inline std::string escape(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        // The c < 0x80 check keeps locale-dependent isalnum from passing non-ASCII bytes, so 恤
        // always becomes %E6%81%A4.
        if (std::isalnum(c) != 0 && c < 0x80) out += static_cast<char>(c);
        else if (c == '_' || c == '.' || c == '-' || c == '~') out += static_cast<char>(c);
        else { out += '%'; out += hex[c >> 4]; out += hex[c & 15]; }
    }
    // A second pass turns each %20 into "+". For example, "a b/c" becomes "a%20b%2Fc" and then
    // "a+b%2Fc". A literal "%" is already %25, so it cannot form %20.
    std::string plus;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out.compare(i, 3, "%20") == 0) {
            plus += '+';
            i += 2;
        } else {
            plus += out[i];
        }
    }
    return plus;
}

// Joins key=value pairs with "&" and no leading separator, keeping the order of fields. Empty
// fields give an empty string.
inline std::string encode(const Fields& fields) {
    std::string out;
    for (const auto& [k, v] : fields) {
        if (!out.empty())
            out += '&';
        out += escape(k);
        out += '=';
        out += escape(v);
    }
    return out;
}

// The signature computed on its own: values by parameter name, joined,
// escaped, the key appended, MD5.
inline std::string sign_of(Fields params, const std::string& key) {
    // Any sign field is left out, and stable_sort keeps repeated names in their given order. Only
    // the values are joined, never the names.
    params.erase(std::remove_if(params.begin(), params.end(), [](auto& p) { return p.first == "sign"; }),
                 params.end());
    std::stable_sort(params.begin(), params.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::string joined;
    for (const auto& p : params)
        joined += p.second;
    return codec::md5_hex(escape(joined) + key);
}

inline standin::StandinOptions quiet_options() {
    standin::StandinOptions o;
    o.log_requests = false;
    return o;
}

// A request that got no response leaves status 0 and the body empty.
struct Answer {
    int status = 0;
    std::string content_type;
    std::string body;
    Json json;   // discarded when the body is not JSON
};

class StandinTest : public ::testing::Test {
protected:
    explicit StandinTest(standin::StandinOptions options = quiet_options()) : service(std::move(options)) {}

    // Port 0 picks a free port. A failed start stops the test before its body runs.
    void SetUp() override { ASSERT_GT(service.start(0), 0); }

    // Sends targets exactly as built: its own escaping would turn "+" into "%2B".
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", service.port());
        c.set_url_encode(false);
        // The int overload takes seconds, so 20 s outlasts the 3-second stalls the tests set.
        c.set_read_timeout(20);
        return c;
    }

    httplib::Headers headers(const std::string& token) const {
        httplib::Headers h{{"Content-Type", "application/x-www-form-urlencoded"}};
        // Without a token, no Authorization header is sent.
        if (!token.empty())
            h.emplace("Authorization", "Bearer " + token);
        return h;
    }

    static Answer answer(const httplib::Result& r) {
        Answer a;
        if (!r)
            return a;
        a.status = r->status;
        a.content_type = r->get_header_value("Content-Type");
        a.body = r->body;
        // Bodies that are not JSON become a discarded value rather than throwing.
        a.json = Json::parse(r->body, nullptr, false);
        return a;
    }

    Answer get(const std::string& path, const std::string& token = "", const Fields& query = {}) {
        httplib::Client c = client();
        // Callers pass paths without the leading slash.
        std::string target = "/";
        target += path;
        if (!query.empty())
            target += '?' + encode(query);
        return answer(c.Get(target.c_str(), headers(token)));
    }

    Answer post(const std::string& path, const Fields& form, const std::string& token = "") {
        httplib::Client c = client();
        return answer(c.Post(("/" + path).c_str(), headers(token), encode(form), "application/x-www-form-urlencoded"));
    }

    Fields login_form(const std::string& phone, const std::string& password) const {
        const auto& o = service.options();
        return {{"username", phone},       {"password", password},  {"client_id", o.client_id},
                {"client_secret", o.client_secret}, {"grant_type", "password"}, {"key", o.login_key},
                {"captcha", o.captcha}};
    }

    std::string login(const std::string& phone = kPhone, const std::string& password = kPassword) {
        const Answer a = post("api/user/token", login_form(phone, password));
        // Any failed login gives an empty token, which the tests assert against.
        return a.json.is_object() && a.json.value("code", "") == "0" ? a.json["data"].value("accessToken", "") : "";
    }

    Fields signed_query(Fields params) const {
        // The signature is computed over the fields without sign and appended last.
        params.emplace_back("sign", sign_of(params, service.options().sign_key));
        return params;
    }

    Answer search(const std::string& token, const Fields& params) {
        return get("api/api/search", token, signed_query(params));
    }

    standin::StandinService service;
};

inline std::string code_of(const Answer& a) {
    return a.json.is_object() && a.json.contains("code") && a.json["code"].is_string() ? a.json["code"].get<std::string>()
                                                                                       : "<none>";
}

}  // namespace standin_test

// The Kuaishou open platform: signed envelopes, image upload, listing creation.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/codec.h"
#include "common/paths.h"
#include "kuaishou/helper.h"
#include "kuaishou/helper_internal.h"
#include "store/settings.h"

namespace {

using Kind = HelperError::Kind;
using helper_detail::value_text;

// Each method name is used twice: as the envelope's "method" field, and as the address path
// through method_url. For example, "open.item.image.upload" becomes the path
// "open/item/image/upload".
constexpr const char* kImageMethod = "open.item.image.upload";
constexpr const char* kItemMethod = "open.item.new";
// This limit applies from the second loop check on. A caller's max_retry decides only whether the
// first attempt runs.
constexpr int kDefaultMaxRetry = 3;
constexpr double kRetryWait = 1;
constexpr double kUploadTimeout = 60;
// A reply whose "result" equals this code is treated as busy. It is waited out and tried again
// instead of being returned.
constexpr std::int64_t kBusyResult = 1017;

// The method's address: the base address and the method with "." as "/".
std::string method_url(const std::string& method) {
    std::string path = method;
    std::replace(path.begin(), path.end(), '.', '/');
    // The path is appended with no separator, so the base address must end in its own "/".
    return helper_detail::base_address("ks_open_api") + path;
}

bool is_busy(const ordered_json& reply) {
    const auto it = reply.find("result");
    // The comparison is done as doubles, so 1017 and 1017.0 both count as busy. The text "1017"
    // does not.
    return it != reply.end() && it->is_number() && it->get<double>() == static_cast<double>(kBusyResult);
}

ordered_json signed_envelope(const Helper& helper, const std::string& app_key, const std::string& access_token,
                             const char* method, const ordered_json& param, const std::string& sign_secret) {
    ordered_json envelope = helper.ks_param(app_key, access_token, method, param);
    // The signature is computed before "sign" is added, so "sign" is never part of its own input.
    envelope["sign"] = helper.ks_sign(envelope, sign_secret);
    return envelope;
}

// One upload; nullopt when the attempt failed and is to be tried again.
std::optional<ordered_json> upload_once(const Helper& helper, const std::string& http_img, const std::string& local_img,
                                        const ordered_json& img_type, const std::string& app_key,
                                        const std::string& sign_secret, const std::string& access_token) {
    ordered_json business = ordered_json::object();
    business["imgUrl"] = http_img;
    business["uploadType"] = img_type;
    const ordered_json envelope = signed_envelope(helper, app_key, access_token, kImageMethod, business, sign_secret);
    std::string bytes;
    // A file that cannot be read counts as a failed attempt, not an error. The loop waits, tries
    // again and finally returns {"result":0}.
    try {
        bytes = helper_detail::read_bytes(local_img);
    } catch (const HelperError&) {
        return std::nullopt;
    }
    const http::Response response =
        http::perform(helper_detail::image_upload_request(method_url(kImageMethod), envelope, std::move(bytes), local_img));
    // A transport failure or any status other than 200 is retried.
    if (!response.ok() || response.status != 200) return std::nullopt;
    auto reply = json_text::parse(response.body);
    // Non-JSON, a reply without "result" and a busy reply are all retried. Any other result,
    // including other error codes, goes back to the caller as it is.
    if (!reply || !reply->is_object() || !reply->contains("result") || is_busy(*reply)) return std::nullopt;
    return reply;
}

}  // namespace

namespace helper_detail {

http::Request image_upload_request(const std::string& url, const ordered_json& envelope, std::string bytes,
                                   const std::string& local_img) {
    http::Request request;
    request.method = http::Method::Post;
    request.url = url;
    // Each envelope field becomes a text part with no file name or type. value_text writes version
    // 1 as "1" and the timestamp in decimal.
    for (const auto& [key, value] : envelope.items()) request.multipart.push_back({key, value_text(value), "", ""});
    // Only the file name is sent, never its folder.
    request.multipart.push_back({"imgBytes", std::move(bytes), path_text(utf8_path(local_img).filename()), ""});
    request.connect_timeout = kUploadTimeout;
    request.read_timeout = kUploadTimeout;
    // A large picture on a slow line may take long to send: only the waits
    // are limited, not the whole exchange.
    request.total_timeout = 0;
    return request;
}

}  // namespace helper_detail

ordered_json Helper::ks_param(const std::string& app_key, const std::string& access_token, const std::string& method,
                              const ordered_json& param) const {
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    ordered_json envelope = ordered_json::object();
    envelope["appkey"] = app_key;
    envelope["access_token"] = access_token;
    envelope["method"] = method;
    // param goes in as compact ASCII JSON text, so the signature covers that exact text rather
    // than the object.
    envelope["param"] = json_text::compact_ascii(param);
    envelope["version"] = 1;
    envelope["signMethod"] = "MD5";
    // Milliseconds, to the nearest whole number (ties to even).
    envelope["timestamp"] = static_cast<std::int64_t>(std::nearbyint(now * 1000));
    return envelope;
}

std::string Helper::ks_sign(const ordered_json& param, const std::string& sign_secret) const {
    if (!param.is_object()) throw HelperError(Kind::Type, "the signed parameters must be an object");
    // These are pointers into param, which stays alive for the whole call.
    std::vector<std::pair<std::string, const ordered_json*>> members;
    for (const auto& [key, value] : param.items()) members.emplace_back(key, &value);
    // Byte order of UTF-8 keys is their code-point order.
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string text;
    for (const auto& [key, value] : members) {
        // A null value, or the text "null", is left out of the signed text entirely, key included.
        if (value->is_null() || (value->is_string() && value->get_ref<const std::string&>() == "null")) continue;
        text += key;
        text += '=';
        text += value_text(*value);
        text += '&';
    }
    text += "signSecret=";
    text += sign_secret;
    return codec::md5_hex(text);
}

ordered_json Helper::ks_image_upload(const std::string& http_img, const std::string& local_img,
                                     const ordered_json& img_type, const std::string& app_key,
                                     const std::string& sign_secret, const std::string& access_token, int retry,
                                     int max_retry) const {
    // A retry runs against the default limit, whatever the first call had.
    for (; retry < max_retry; ++retry, max_retry = kDefaultMaxRetry) {
        // Worked example: retry 0 with max_retry 1 still makes attempts at retry 0, 1 and 2. Retry
        // 3 with max_retry 5 makes one attempt, because 4 < 3 is false.
        if (auto reply = upload_once(*this, http_img, local_img, img_type, app_key, sign_secret, access_token))
            return std::move(*reply);
        // The one-second pause also follows the final failed attempt, before giving up.
        helper_detail::wait_seconds(kRetryWait);
    }
    // When every attempt fails, the result is {"result":0} and no exception is thrown.
    return ordered_json{{"result", 0}};
}

ordered_json Helper::ks_item_api(const ordered_json& param, const std::string& app_key, const std::string& sign_secret,
                                 const std::string& access_token, int retry, int max_retry) const {
    // The same retry rule as ks_image_upload: after the first attempt, the limit is
    // kDefaultMaxRetry.
    for (; retry < max_retry; ++retry, max_retry = kDefaultMaxRetry) {
        // Every attempt signs the caller's own parameters afresh.
        const ordered_json envelope = signed_envelope(*this, app_key, access_token, kItemMethod, param, sign_secret);
        http::Request request;
        request.method = http::Method::Post;
        request.url = method_url(kItemMethod);
        request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
        http::Fields fields;
        for (const auto& [key, value] : envelope.items()) fields.emplace_back(key, value_text(value));
        request.form = std::move(fields);
        // Timeouts come from the settings, unlike the upload's fixed 60 s.
        request.connect_timeout = Settings::connect_timeout();
        request.read_timeout = Settings::read_timeout();
        const http::Response response = http::perform(request);
        // A transport failure throws at once and is not retried. In ks_image_upload the same
        // failure would be retried.
        if (!response.ok()) throw HelperError(Kind::Request, "open platform request failed: " + response.error);
        // A status other than 200 falls through to the wait and the next attempt. A 200 with a bad
        // body throws Json or Key instead.
        if (response.status == 200) {
            auto reply = json_text::parse(response.body);
            if (!reply) throw HelperError(Kind::Json, "open platform reply is not JSON");
            if (!reply->is_object() || !reply->contains("result"))
                throw HelperError(Kind::Key, "open platform reply has no result");
            if (!is_busy(*reply)) return std::move(*reply);
        }
        helper_detail::wait_seconds(kRetryWait);
    }
    // Using up all attempts here gives an empty object, not {"result":0}.
    return ordered_json::object();
}

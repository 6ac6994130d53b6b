// The Kuaishou seller web, called with the seller's cookie, and the upload
// record at the service.
#include <string>

#include "kuaishou/helper.h"
#include "kuaishou/helper_internal.h"
#include "store/app_consts.h"
#include "store/server_result.h"
#include "store/settings.h"

namespace {

using Kind = HelperError::Kind;

constexpr int kDefaultMaxRetry = 3;
// Seller-web lookups wait five seconds between attempts.
constexpr double kRetryWait = 5;

// The base address gets no separator added, and it is "" when unset.
std::string seller_url(const std::string& path_and_query) {
    return helper_detail::base_address("ks_seller_api") + path_and_query;
}

// An unset base leaves a bare path. It fails this test, and image_lookup throws instead of
// sending.
bool fetchable(const std::string& url) {
    return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

http::Request seller_request(http::Method method, const std::string& url) {
    http::Request request;
    request.method = method;
    request.url = url;
    request.connect_timeout = Settings::connect_timeout();
    request.read_timeout = Settings::read_timeout();
    return request;
}

// A lookup by image: retried five seconds later on a lost connection or a
// status other than 200; a reply that is not JSON fails to the caller.
ordered_json image_lookup(const std::string& path, const std::string& cookie, const std::string& image, int retry,
                          int max_retry) {
    // Worked example: retry 0 with max_retry 10 makes three attempts, because after the first the
    // limit is kDefaultMaxRetry.
    for (; retry < max_retry; ++retry, max_retry = kDefaultMaxRetry) {
        // The image address is form-escaped, since it becomes the value after the path's trailing
        // "=".
        http::Request request = seller_request(http::Method::Get, seller_url(path + http::form_escape(image)));
        if (!fetchable(request.url)) throw HelperError(Kind::Request, "the seller web address is not http or https");
        request.headers.emplace_back("Cookie", cookie);
        const http::Response response = http::perform(request);
        // A transport failure or a non-200 status is retried. A 200 whose body is not JSON throws
        // at once.
        if (response.ok() && response.status == 200) {
            auto reply = json_text::parse(response.body);
            if (!reply) throw HelperError(Kind::Json, "seller web reply is not JSON");
            return std::move(*reply);
        }
        helper_detail::wait_seconds(kRetryWait);
    }
    return ordered_json{{"result", 0}};
}

// The reply read as JSON whatever the status; the request-error result when
// no reply came or it is not JSON.
ordered_json reply_or_request_error(const http::Request& request) {
    // The status is not checked, so an error status with a JSON body comes back as an ordinary
    // reply.
    const http::Response response = http::perform(request);
    if (!response.ok()) return request_error();
    auto reply = json_text::parse(response.body);
    return reply ? std::move(*reply) : request_error();
}

// A JSON body posted as the seller.
ordered_json seller_post(const std::string& url, const std::string& cookie, const ordered_json& params) {
    http::Request request = seller_request(http::Method::Post, url);
    // HTTP header names are case-insensitive, so "cookie" here works the same as "Cookie" in the
    // lookups.
    request.headers.emplace_back("cookie", cookie);
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = json_text::compact_ascii(params);
    return reply_or_request_error(request);
}

}  // namespace

ordered_json Helper::white_img(const std::string& cookie, const std::string& image, int retry, int max_retry) const {
    return image_lookup("rest/pc/product/reuse/item/all/get?imgUrl=", cookie, image, retry, max_retry);
}

ordered_json Helper::suggest_category(const std::string& cookie, const std::string& image, int retry,
                                      int max_retry) const {
    return image_lookup("rest/pc/product/reuse/category/getSuggestCids?imageUrl=", cookie, image, retry, max_retry);
}

ordered_json Helper::ks_item_add(const std::string& cookie, const ordered_json& params,
                                 const std::optional<std::string>& verify) const {
    std::string path = "rest/pc/product/manage/item/add?caver=2";
    // The verification fields are added only when a token is given, and the token is form-escaped.
    if (verify)
        path += "&ztIdentityVerificationType=2&ztIdentityVerificationCheckToken=" + http::form_escape(*verify);
    return seller_post(seller_url(path), cookie, params);
}

ordered_json Helper::ks_img_three_four(const std::string& cookie, const ordered_json& params) const {
    return seller_post(seller_url("rest/pc/product/manage/item/image/improve/generate"), cookie, params);
}

ordered_json Helper::save_upload_record(const ordered_json& params, const std::string& token) const {
    // Params that are not an object give the request-error result, and nothing is sent.
    if (!params.is_object()) return request_error();
    http::Request request = seller_request(http::Method::Post, AppConsts().api + "api/zSuite/saveUploadRecord");
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    request.headers.emplace_back("Authorization", token);
    for (const auto& [key, value] : params.items()) {
        if (value.is_null()) continue;   // a field without a value is not sent
        // An array becomes repeated fields: {"ids":[1,2]} is sent as ids=1&ids=2 in the query.
        if (value.is_array()) {
            for (const auto& item : value) request.query.emplace_back(key, helper_detail::value_text(item));
        } else {
            request.query.emplace_back(key, helper_detail::value_text(value));
        }
    }
    // Every field goes in the query, and the POST body is set explicitly to empty text.
    request.body = std::string();
    return reply_or_request_error(request);
}

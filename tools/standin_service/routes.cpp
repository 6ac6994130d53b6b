/*
 * Builds the service's JSON replies and finds the signed-in account. success and failure wrap
 * their data in the {"code","message","data"} envelope through json_reply. signed_in reads a
 * "Bearer " token from the Authorization header and asks the service state for the phone behind
 * it.
 */
#include "routes.h"

namespace standin {

Reply json_reply(const nlohmann::ordered_json& body, int status) {
    Reply r;
    r.status = status;
    // Invalid UTF-8 in a string is replaced instead of making dump throw.
    r.body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return r;
}

Reply success(nlohmann::ordered_json data, const std::string& message) {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["code"] = "0";
    body["message"] = message;
    body["data"] = std::move(data);
    return json_reply(body);
}

Reply failure(const std::string& message, int status) {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    // A failure is HTTP 200 by default, so only code "1" marks it. not_signed_in passes 401.
    body["code"] = "1";
    body["message"] = message;
    body["data"] = nullptr;
    return json_reply(body, status);
}

std::optional<std::string> signed_in(const Call& call) {
    const std::string value = call.request.header("Authorization");
    static constexpr std::string_view kPrefix = "Bearer ";
    // The prefix match is case-sensitive, and a header shorter than "Bearer " fails it.
    if (value.compare(0, kPrefix.size(), kPrefix) != 0)
        return std::nullopt;
    return call.state.phone_for_token(value.substr(kPrefix.size()));
}

Reply not_signed_in() { return failure("请先登录", 401); }

}  // namespace standin

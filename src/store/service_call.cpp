/*
 * Builds requests to the service API and reads their replies as JSON. service_figure chains the
 * two for the balance queries. balance_request_limit gives the time limit for requests that move a
 * balance.
 */
#include "store/service_call.h"

#include "common/json_text.h"
#include "common/text_rules.h"
#include "store/app_consts.h"
#include "store/settings.h"

http::Request service_request(http::Method method, const std::string& path, bool with_token) {
    // AppConsts is made per call, so the base address and token are read when the request is
    // built.
    AppConsts consts;
    http::Request r;
    r.method = method;
    r.url = consts.api + path;
    r.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    if (with_token) r.headers.emplace_back("Authorization", consts.token());
    r.connect_timeout = Settings::connect_timeout();
    r.read_timeout = Settings::read_timeout();
    r.total_timeout = Settings::total_timeout();
    r.max_body = kServiceReplyCap;
    return r;
}

ServerResult service_call(const http::Request& request, const ServerResult& failure) {
    const http::Response response = http::perform(request);
    if (!response.ok()) return failure;
    auto parsed = json_text::parse(response.body);
    if (!parsed) return failure;
    return *parsed;
}

std::optional<std::int64_t> service_figure(const http::Request& request) {
    // A null failure result never passes is_success, so any failed exchange or unreadable body
    // ends as nullopt.
    const ServerResult reply = service_call(request, nullptr);
    if (!is_success(reply) || !reply.contains("data")) return std::nullopt;
    return text_rules::whole_from_json(reply["data"]);
}

double balance_request_limit() {
    // Guards against a non-positive total, giving 120 seconds then.
    const double total = Settings::total_timeout();
    return total > 0 ? total : 120;
}

/*
 * Sends the catalogue search and the navigation and balance queries to the service API. list()
 * builds its request with service_request but performs and reads it itself, so it can say why a
 * reply failed. The other three hand their request to service_call, which returns consts_.error
 * for a failed exchange or a body that is not JSON.
 */
#include "store/catalog_client.h"

#include "common/charsets.h"
#include "common/error_text.h"
#include "common/json_text.h"
#include "store/service_call.h"

ServerResult CatalogClient::list(const http::Fields& params, std::string* failure) {
    auto r = service_request(http::Method::Get, "api/api/search", true);
    r.query = params;
    const http::Response response = http::perform(r);
    // Stores the reason only when the caller asked for one. It always returns the same failure
    // result, so callers can judge by the result alone.
    const auto failed = [&](std::string why) {
        if (failure) *failure = std::move(why);
        return consts_.error;
    };
    if (!response.ok()) return failed(transport_error_text(response));
    // Built once and used for both an invalid UTF-8 body and an unparseable one, so the user sees
    // the same words with the HTTP status.
    const std::string unreadable = "服务器回复无法读取（HTTP " + std::to_string(response.status) + "）";
    if (!charsets::is_valid_utf8(response.body)) return failed(unreadable);
    // A page carries goods records as the service keeps them: one title cut
    // mid-emoji or one huge number must not make the whole page unreadable.
    auto parsed = json_text::parse_record(response.body);
    if (!parsed) return failed(unreadable);
    return std::move(*parsed);
}

ServerResult CatalogClient::nav() {
    return service_call(service_request(http::Method::Get, "api/api/nav", false), consts_.error);
}

ServerResult CatalogClient::check() {
    return service_call(service_request(http::Method::Get, "api/user/check", true), consts_.error);
}

ServerResult CatalogClient::check1() {
    return service_call(service_request(http::Method::Get, "api/user/check1", true), consts_.error);
}

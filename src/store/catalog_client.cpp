#include "store/catalog_client.h"

#include "store/service_call.h"

ServerResult CatalogClient::list(const http::Fields& params) {
    auto r = service_request(http::Method::Get, "api/api/search", true);
    r.query = params;
    return service_call(r, consts_.error);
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

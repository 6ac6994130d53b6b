#pragma once
// Catalogue search and the server's figures for the two balances.
#include <string>

#include "common/http.h"
#include "store/app_consts.h"
#include "store/server_result.h"

class CatalogClient {
public:
    // The owner is kept and never used.
    explicit CatalogClient(const void* /*owner*/ = nullptr) {}

    // The parameters go into the query string in the order given. The reply
    // is read by the record reader (json_text::parse_record). When no reply
    // could be read the failure result comes back, and `failure`, when
    // given, says why in words for the user.
    ServerResult list(const http::Fields& params = {}, std::string* failure = nullptr);
    ServerResult nav();
    ServerResult check();
    ServerResult check1();

private:
    AppConsts consts_;
};

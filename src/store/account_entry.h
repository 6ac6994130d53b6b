#pragma once
// The calls of the account client that the start-up module makes, exported by
// the account_client module so that the modular packaging loads it by name
// when it is first needed.
#include <string>

#include "common/module_export.h"
#include "store/server_result.h"

extern "C" {
// call: "login" or "nav_node". False, and no result, for another name.
CATALOGDESK_EXPORT bool catalogdesk_account_call(const char* call, const std::string* phone,
                                                 const std::string* password, ServerResult* result);
}

#pragma once
// Sign-in, registration, password reset and the navigation tree. One object
// per operation, made with what the user typed.
#include <string>

#include "common/http.h"
#include "store/app_consts.h"
#include "store/server_result.h"

class AccountClient {
public:
    AccountClient(std::string phone, std::string password);

    ServerResult login();
    ServerResult reg();
    ServerResult pwreset();
    ServerResult nav_node();

private:
    // Sign-in and registration: the account fields, then the fixed client values.
    ServerResult post_with_client_values(const char* path, const char* name_field);
    std::string phone_;
    std::string password_;
    AppConsts consts_;
};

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
    http::Fields fixed_fields() const;
    std::string phone_;
    std::string password_;
    AppConsts consts_;
};

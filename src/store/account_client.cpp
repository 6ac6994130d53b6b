/*
 * Sends account requests to the service and returns its JSON reply as a ServerResult. Each request
 * is built with service_request and run by service_call. login and reg share one form of phone,
 * password and client values from Settings, differing only in path and phone field name. pwreset
 * and nav_node build their own requests. catalogdesk_account_call makes a new client for each
 * call.
 */
#include "store/account_client.h"

#include "store/account_entry.h"
#include "store/service_call.h"
#include "store/settings.h"

AccountClient::AccountClient(std::string phone, std::string password)
    : phone_(std::move(phone)), password_(std::move(password)) {}

ServerResult AccountClient::post_with_client_values(const char* path, const char* name_field) {
    auto r = service_request(http::Method::Post, path, false);
    r.form = http::Fields{
        {name_field, phone_},
        {"password", password_},
        {"client_id", Settings::text("client_id")},
        {"client_secret", Settings::text("client_secret")},
        {"grant_type", "password"},
        {"key", Settings::text("login_key")},
        {"captcha", Settings::text("captcha")},
    };
    // consts_.error is the connection-error reply built by AppConsts.
    return service_call(r, consts_.error);
}

ServerResult AccountClient::login() { return post_with_client_values("api/user/token", "username"); }

ServerResult AccountClient::reg() { return post_with_client_values("api/user/reg", "phone"); }

ServerResult AccountClient::pwreset() {
    auto r = service_request(http::Method::Post, "api/user/resetPass", false);
    r.form = http::Fields{{"phone", phone_}, {"pwreset", password_}, {"password", password_}};
    // Unlike the other calls, pwreset hands service_call request_error().
    return service_call(r, request_error());
}

ServerResult AccountClient::nav_node() {
    return service_call(service_request(http::Method::Get, "api/api/navChild", false), consts_.error);
}

// Only login and nav_node are reachable here. Any other name returns false and leaves *result
// untouched.
bool catalogdesk_account_call(const char* call, const std::string* phone, const std::string* password,
                              ServerResult* result) {
    const std::string name = call;
    if (name == "login") {
        *result = AccountClient(*phone, *password).login();
    } else if (name == "nav_node") {
        *result = AccountClient(*phone, *password).nav_node();
    } else {
        return false;
    }
    return true;
}

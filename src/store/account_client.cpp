#include "store/account_client.h"

#include "store/service_call.h"
#include "store/settings.h"

AccountClient::AccountClient(std::string phone, std::string password)
    : phone_(std::move(phone)), password_(std::move(password)) {}

http::Fields AccountClient::fixed_fields() const {
    return {
        {"client_id", Settings::text("client_id")},
        {"client_secret", Settings::text("client_secret")},
        {"grant_type", "password"},
        {"key", Settings::text("login_key")},
        {"captcha", Settings::text("captcha")},
    };
}

ServerResult AccountClient::login() {
    auto r = service_request(http::Method::Post, "api/user/token", false);
    http::Fields form{{"username", phone_}, {"password", password_}};
    for (auto& f : fixed_fields()) form.push_back(std::move(f));
    r.form = std::move(form);
    return service_call(r, consts_.error);
}

ServerResult AccountClient::reg() {
    auto r = service_request(http::Method::Post, "api/user/reg", false);
    http::Fields form{{"phone", phone_}, {"password", password_}};
    for (auto& f : fixed_fields()) form.push_back(std::move(f));
    r.form = std::move(form);
    return service_call(r, consts_.error);
}

ServerResult AccountClient::pwreset() {
    auto r = service_request(http::Method::Post, "api/user/resetPass", false);
    r.form = http::Fields{{"phone", phone_}, {"pwreset", password_}, {"password", password_}};
    return service_call(r, request_error());
}

ServerResult AccountClient::nav_node() {
    return service_call(service_request(http::Method::Get, "api/api/navChild", false), consts_.error);
}

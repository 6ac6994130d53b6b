/*
 * Makes the registration window an AccountForm whose submit registers the phone and password
 * through AccountClient::reg; the factory builds it via make_account_window.
 */
#include "startup/signup_screen.h"

#include "startup/window_factories.h"
#include "store/account_client.h"

SignupScreen::SignupScreen()
    : AccountForm("用户名", " 注  册 ", "注册成功",
                  [](const std::string& phone, const std::string& password) {
                      return AccountClient(phone, password).reg();
                  }) {}

QWidget* catalogdesk_make_signup_screen(std::string* error) { return make_account_window<SignupScreen>(error); }

/*
 * Builds the password-reset window: a phone and new-password form whose request calls
 * AccountClient's pwreset with what was typed.
 */
#include "startup/pwreset_page.h"

#include "startup/window_factories.h"
#include "store/account_client.h"

PwresetPage::PwresetPage()
    : AccountForm("手机号", " 修  改 ", "修改成功",
                  [](const std::string& phone, const std::string& password) {
                      return AccountClient(phone, password).pwreset();
                  }) {}

QWidget* catalogdesk_make_pwreset_page(std::string* error) { return make_account_window<PwresetPage>(error); }

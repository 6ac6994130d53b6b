#include "startup/pwreset_page.h"

#include "store/account_client.h"

PwresetPage::PwresetPage()
    : AccountForm("手机号", " 修  改 ", "修改成功",
                  [](const std::string& phone, const std::string& password) {
                      return AccountClient(phone, password).pwreset();
                  }) {}

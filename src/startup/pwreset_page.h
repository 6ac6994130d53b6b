/*
 * pwreset lets outside code submit the form, as the button does.
 */
#pragma once
#include "startup/account_form.h"

// The password-reset window.
class PwresetPage : public AccountForm {
public:
    PwresetPage();
    void pwreset() { submit(); }
};

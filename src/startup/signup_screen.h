/*
 * Declares the registration window, whose reg just calls the form's submit.
 */
#pragma once
#include "startup/account_form.h"

// The registration window.
class SignupScreen : public AccountForm {
public:
    SignupScreen();
    void reg() { submit(); }
};

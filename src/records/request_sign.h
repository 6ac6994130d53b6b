#pragma once
// The request signature: the values ordered by parameter name (without
// "sign"), joined, form-escaped ("+" for a blank, %XX upper-case for every
// other byte but letters, digits and "_.-~"), followed by the signing key; the
// MD5 of that text in lower-case hex.
#include <string>

#include "common/http.h"

std::string request_sign(const http::Fields& params, const std::string& key);

// The text that is hashed (for diagnostics and tests).
std::string request_sign_text(const http::Fields& params, const std::string& key);

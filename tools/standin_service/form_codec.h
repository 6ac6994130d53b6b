#pragma once
// Query strings and form bodies as the program writes them.
#include <optional>
#include <string>
#include <string_view>

#include "standin_service.h"

namespace standin {

// "a=1&b=x+y" into ordered, decoded fields; "+" is a blank, bad escapes stay
// as they are.
Fields parse_form(std::string_view text);
std::string percent_decode(std::string_view text);

// Letters, digits and "_.-~" stay; every other byte becomes %XX (upper-case
// hex), and "%20" then becomes "+".
std::string form_escape(std::string_view text);

// A whole number written in decimal digits (a leading '-' allowed), nothing else.
std::optional<long long> decimal_whole(std::string_view text);

}  // namespace standin

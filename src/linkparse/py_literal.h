#pragma once
// A reader of the literal notation the parse back end answers in: objects,
// lists and tuples (read as lists), quoted texts with backslash escapes
// (triple quotes too; adjacent texts join), numbers, True, False and None.
// Nothing is ever run; names, calls and operators are refused.
#include <cstddef>
#include <string_view>

#include "common/json_text.h"
#include "common/result.h"

namespace py_literal {

struct Limits {
    std::size_t max_depth = 200;                     // nested brackets
    std::size_t max_bytes = 16u * 1024u * 1024u;     // the whole text
};

// One literal filling the whole text (blanks around it allowed). Object keys
// that are numbers, True, False or None become their JSON text ("1", "true",
// "null"); a key that is a list or an object is refused. A later duplicate key
// replaces the value and keeps the first one's place.
Result<ordered_json> read(std::string_view text, const Limits& limits = {});

}  // namespace py_literal

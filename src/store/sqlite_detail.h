#pragma once
// Shared by the store's source files only.
#include <string_view>

namespace sqlite_detail {

// Writes one whole line to standard output and flushes it; lines from several
// threads do not interleave.
void print_line(std::string_view line);

}  // namespace sqlite_detail

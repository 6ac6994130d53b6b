#pragma once
// Diagnostics go to standard output as plain lines, without levels or a log
// file. Lines from several threads never interleave.
#include <string_view>

void print_line(std::string_view line);

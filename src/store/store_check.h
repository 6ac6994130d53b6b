#pragma once
// A look at the database file before the program starts using it: a damaged
// file (garbage, cut short, a folder in its place) must stop the start with a
// clear message instead of failing every later operation one by one.
#include <filesystem>

#include "common/result.h"

// Opens the file (creating it when missing) and runs SQLite's quick integrity
// check. Fails with a text naming the file and SQLite's error; never changes
// or replaces a file that does not pass.
Status check_database_file(const std::filesystem::path& db_file);

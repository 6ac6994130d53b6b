#pragma once
// A look at the database file before the program starts using it: a damaged
// file (garbage, cut short, a folder in its place) must stop the start with a
// clear message instead of failing every later operation one by one; a store
// that another running program uses must not be touched at all.
#include <chrono>
#include <filesystem>
#include <string>

#include "common/result.h"

// Takes the store for the rest of this process: one program per working
// folder, since the start-up's compaction and queue recovery would break the
// queue of a program already running there. The lock lives in a file beside
// the database (its name and ".lock"); the system drops it when the process
// ends, however it ends. Taking it again in this process succeeds. A lock
// held elsewhere is waited for up to kLockWait before the store counts as in
// use.
inline constexpr std::chrono::seconds kLockWait{5};
Status hold_database_file(const std::filesystem::path& db_file);

// Runs SQLite's quick integrity check on the file (a missing file passes and
// is not made), after rolling back what a writer that died mid-write left in
// a rollback journal; call it with the store held. Fails with a text naming
// the file and SQLite's error; a damaged file and its log are left byte for
// byte, and nothing is left beside the file that was not there. A store that
// another program reads under a lock or writes in is in use.
Status check_database_file(const std::filesystem::path& db_file);

// The failure text for a store that another program holds.
std::string database_in_use_text(const std::filesystem::path& db_file);

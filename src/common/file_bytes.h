#pragma once
// Reading a whole file the user's folder holds, as few calls as the system
// allows. Only a regular file is read: a pipe would hold the reader for good
// in its open, a device may never end.
#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

namespace file_bytes {

struct Read {
    std::optional<std::string> bytes;
    bool at_open = false;   // failed before a byte was read (not opened, or refused)
    std::string error;      // the system's message, or why the file was refused
};

// The whole file, or why not: a file that is no regular file, or one larger
// than max_bytes, is refused before anything is read.
Read read_regular(const std::filesystem::path& file, std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

}  // namespace file_bytes

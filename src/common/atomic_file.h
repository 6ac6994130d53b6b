#pragma once
// Files are written whole or not at all: a temporary file beside the target
// is written and flushed, then renamed into place.
#include <filesystem>
#include <string_view>

#include "common/result.h"

// Replaces the target (or creates it).
Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// Creates the target only when no file of that name exists; an existing file is
// left untouched. Yields true when it wrote the file, false when one was there.
Result<bool> create_file_exclusively(const std::filesystem::path& target, std::string_view bytes);

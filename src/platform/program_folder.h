#pragma once
#include <filesystem>

namespace platform {

// The folder of the running program file, links resolved (not the working directory).
std::filesystem::path program_folder();

// Tests point the program folder elsewhere; an empty path restores the real one.
void set_program_folder_for_tests(const std::filesystem::path& folder);

}  // namespace platform

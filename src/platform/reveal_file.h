#pragma once
// Shows a file in the desktop's file manager with the file selected.
#include <filesystem>
#include <functional>

namespace platform {

// Windows: Explorer with "/select,"; elsewhere the file manager's ShowItems
// call over D-Bus, or the file's folder opened when no file manager answers.
// Never runs a shell. Errors are printed; false when nothing could be started.
bool reveal_file(const std::filesystem::path& file);

// Tests catch the call instead of starting a file manager; empty restores it.
void set_reveal_handler_for_tests(std::function<bool(const std::filesystem::path&)> handler);

}  // namespace platform

#pragma once
// Values protected at rest: AES-256-GCM under a random key that lives outside
// the working directory, in a file only the user can read.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace protected_value {

// The folder that holds the key: $XDG_CONFIG_HOME/catalogdesk (falling back to
// ~/.config/catalogdesk); %APPDATA%\catalogdesk on Windows.
std::filesystem::path key_folder();

// Text form of the sealed value; nullopt when the key cannot be made or read.
std::optional<std::string> protect(std::string_view plain);
// The plain value, or nullopt when the text is not one we sealed with this key.
std::optional<std::string> unprotect(std::string_view sealed);

}  // namespace protected_value

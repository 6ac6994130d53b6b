#pragma once
// Settings for tests: every required key, pointing the service at a base URL.
#include <string>

#include <nlohmann/json.hpp>

nlohmann::ordered_json test_settings(const std::string& api_base, const std::string& update_base = "");
// Installs them as the process-wide settings.
void install_test_settings(const std::string& api_base, const std::string& update_base = "");

#pragma once
// The program's settings: addresses, credentials and time-outs, read from
// "settings.json" in the working directory or from the file named by the
// environment variable CATALOGDESK_SETTINGS. Secrets have no built-in value and
// are never printed.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"

class Settings {
public:
    // Reads the settings file and makes it the one the whole process sees.
    // Fails with a text that names the file, the missing key, or a key whose
    // value is of the wrong kind (optional keys too).
    static Status load();
    static Status load_from(const std::filesystem::path& file);
    // The file load() reads.
    static std::filesystem::path settings_file();
    // Replaces the process-wide settings (tests).
    static Status install(const nlohmann::ordered_json& values);
    static bool loaded();

    // Text setting; when absent or empty its built-in value, if it has one,
    // else "".
    static std::string text(const std::string& key);
    // Seconds; the fallback when absent or not a positive number.
    static double seconds(const std::string& key, double fallback);

    // Time-outs of requests: connecting, waiting for data, and the whole exchange.
    static double connect_timeout() { return seconds("connect_timeout", 10); }
    static double read_timeout() { return seconds("read_timeout", 30); }
    static double total_timeout() { return seconds("total_timeout", 120); }
};

#pragma once
// Program-wide constants and the session token. Every AppConsts object sees
// the same values; only the session token changes, once per sign-in.
#include <string>

#include <nlohmann/json.hpp>

class AppConsts {
public:
    AppConsts();

    std::string api;        // service API base URL, ends with "/"
    std::string API_TB;     // Taobao job store base URL, ends with "/"
    std::string title = "mart-edition";
    std::string ico = "image/favicon.ico";
    int version;
    nlohmann::ordered_json error;   // {"code": 1, "message": "无法连接"}
    std::string TB_TOKEN;

    // "Bearer " and the access token after sign-in; empty before.
    std::string token() const;
    // Sets the session token for the whole process.
    void modify_token(const std::string& value);

    // Title stem and version run together, as every window shows it.
    std::string window_title() const { return title + std::to_string(version); }
};

// The program version of this packaging.
int program_version();

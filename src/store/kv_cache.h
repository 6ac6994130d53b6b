#pragma once
// The small persistent key-value cache "my_cache": a folder in the working
// directory holding one SQLite file of key -> JSON value.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"

class KvCache {
public:
    // Opens (creating when missing) the cache folder; fails when the folder or
    // its database cannot be made or read.
    static Result<KvCache> open(const std::filesystem::path& folder = "my_cache");

    Status set(const std::string& key, const nlohmann::ordered_json& value);
    std::optional<nlohmann::ordered_json> get(const std::string& key) const;

    // Values kept protected at rest; a value that cannot be read back is absent.
    Status set_protected(const std::string& key, const std::string& plain);
    std::optional<std::string> get_protected(const std::string& key) const;

    const std::filesystem::path& folder() const { return folder_; }

private:
    explicit KvCache(std::filesystem::path folder) : folder_(std::move(folder)) {}
    std::filesystem::path db_file() const { return folder_ / "cache.sqlite"; }
    std::filesystem::path folder_;
};

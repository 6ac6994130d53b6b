#pragma once
#include <filesystem>

// A fresh folder under the system temp folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

private:
    std::filesystem::path path_;
};

// Runs in a temp folder as working directory, restoring the old one at the end.
class ScopedWorkdir {
public:
    explicit ScopedWorkdir(const std::filesystem::path& dir);
    ~ScopedWorkdir();
    ScopedWorkdir(const ScopedWorkdir&) = delete;
    ScopedWorkdir& operator=(const ScopedWorkdir&) = delete;

private:
    std::filesystem::path old_;
};

// Reads a whole file ("" when missing), and writes one.
std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& content);

/*
 * Gives tests a fresh folder under the system temp folder, removed with its contents when its
 * TempDir goes, plus a guard that changes the working directory and restores it, and whole-file
 * read and write helpers.
 */
#include "temp_dir.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    for (;;) {
        // create_directory reports false for an existing name, so a clash is retried under a new
        // name; the counter keeps names apart within one process.
        auto name = "catalogdesk-test-" + std::to_string(rd()) + "-" + std::to_string(counter++);
        auto candidate = fs::temp_directory_path() / name;
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
}

ScopedWorkdir::ScopedWorkdir(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
ScopedWorkdir::~ScopedWorkdir() {
    std::error_code ec;
    fs::current_path(old_, ec);
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const fs::path& p, const std::string& content) {
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

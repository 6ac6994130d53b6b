#pragma once
// A working folder with a fresh store, the program folder pointed at it and a
// small category tree; helpers to pack records and queue them.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "store/sqlite_cache.h"
#include "temp_dir.h"

namespace fetchlist_test {

// Packs a record the way the service sends it: GB2312, gzip, Base64.
std::string pack(const ordered_json& record);

// A shape-1 record with the given title.
ordered_json shape1(const std::string& title);

// A queued goods: id, title, price in fen, the packed detail, category ids.
DownRow queued(std::int64_t goods_id, std::string detail, std::int64_t first = 1, std::int64_t second = 2,
               DbValue third = std::int64_t{3});

// Goods files found under a folder, by file name.
std::vector<std::filesystem::path> goods_files_under(const std::filesystem::path& folder);

// Makes every table of the store in db_file.
void make_store(const std::filesystem::path& db_file);

class Workspace {
public:
    Workspace();
    ~Workspace();
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path download() const { return dir_ / "download"; }
    SQLiteCache& db() { return *db_; }
    void queue(const std::vector<DownRow>& rows);

private:
    TempDir dir_;
    std::unique_ptr<ScopedWorkdir> workdir_;
    std::unique_ptr<SQLiteCache> db_;
};

}  // namespace fetchlist_test

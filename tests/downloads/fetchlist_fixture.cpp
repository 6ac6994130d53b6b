/*
 * Builds the shared setup for the download tests. Workspace makes a temporary folder and uses it
 * as both the working folder and the program folder. It creates every store table in cache.db and
 * writes a three-level category tree to pdd_category.json. The helpers pack records as the service
 * sends them, build queued rows, and list the goods files a run has written.
 */
#include "fetchlist_fixture.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "common/charsets.h"
#include "common/codec.h"
#include "platform/program_folder.h"

namespace fs = std::filesystem;

namespace fetchlist_test {

// If GB2312 encoding fails, the current test fails, but the function still returns the Base64 of
// an empty gzip stream, so callers always get a string.
std::string pack(const ordered_json& record) {
    const auto gb = charsets::encode_gb2312(record.dump());
    EXPECT_TRUE(gb.has_value());
    return codec::base64_encode(codec::gzip_compress(gb.value_or("")));
}

ordered_json shape1(const std::string& title) {
    ordered_json r;
    r["store"]["initDataObj"]["goods"]["goodsName"] = title;
    r["store"]["initDataObj"]["goods"]["topGallery"] = ordered_json::array({{{"url", "http://p/1.jpg"}}});
    return r;
}

// The title is "商品" followed by the id, and the price is fixed at 1250 fen, which the page shows
// as "12.5".
DownRow queued(std::int64_t goods_id, std::string detail, std::int64_t first, std::int64_t second, DbValue third) {
    return DownRow{goods_id, "商品" + std::to_string(goods_id), std::int64_t{1250}, std::move(detail), first, second,
                   std::move(third)};
}

// A missing folder gives an empty list instead of an iterator error. Sorting is by full path, so
// files are grouped by folder, then ordered by name.
std::vector<fs::path> goods_files_under(const fs::path& folder) {
    std::vector<fs::path> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file() && e.path().extension() == ".txt") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// ASSERT_TRUE returns only from make_store, so a failed table leaves the later tables uncreated
// while the caller carries on inside a failed test.
void make_store(const fs::path& db_file) {
    SQLiteCache db(db_file);
    for (const auto& t : SQLiteCache::table_specs()) ASSERT_TRUE(db.create_table(t.name, t.create_sql));
    add_setting_columns_if_not_exist(db);
}

Workspace::Workspace() {
    workdir_ = std::make_unique<ScopedWorkdir>(dir_.path());
    platform::set_program_folder_for_tests(dir_.path());
    make_store(dir_ / "cache.db");
    db_ = std::make_unique<SQLiteCache>(dir_ / "cache.db");
    // Category ids 1, 2 and 3 map to "服饰", "女装" and "裙子", so folder mode 1 files a goods with
    // third id 3 under download/服饰/女装/裙子.
    const ordered_json tree = {{"1", {{"name", "服饰"}, {"child", {{"2", {{"name", "女装"}, {"child", {{"3", {{"name", "裙子"}}}}}}}}}}}};
    write_file(dir_ / "pdd_category.json", json_text::pretty(tree));
}

Workspace::~Workspace() {
    platform::set_program_folder_for_tests({});
    workdir_.reset();
}

// A failed insert fails the test and returns only from queue.
void Workspace::queue(const std::vector<DownRow>& rows) { ASSERT_TRUE(db_->insert_down_and_tmp(rows)); }

}  // namespace fetchlist_test

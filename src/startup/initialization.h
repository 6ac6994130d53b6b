#pragma once
// The start-up work that runs on the initialisation worker, apart from any
// window: settings, store set-up and recovery, program folders, the two
// category files and the remembered account.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "store/app_consts.h"
#include "store/kv_cache.h"
#include "store/sqlite_cache.h"

struct InitOutcome {
    std::shared_ptr<SQLiteCache> sqlDB;
    std::shared_ptr<KvCache> cache;
    std::shared_ptr<AppConsts> constants;
    std::optional<std::string> user_name;
    std::optional<std::string> pass_word;
};

// Runs every step in order; a failure that no step handles itself yields the
// error text shown in the "初始化失败" box.
Result<InitOutcome> async_init(const std::filesystem::path& exe_root);

// The store's schema: the seven tables, indexes and both column migrations.
void set_up_schema(SQLiteCache& db);

// The address of "pdd_category.json": the folder of the update page.
std::string category_file_url(const std::string& update_page_url);

// Fetches the category tree and replaces "pdd_category.json" only with a reply
// that parses as a JSON object; prints and keeps the old file otherwise.
void check_and_download_category_file(const std::string& update_page_url);

// Fetches the navigation tree into "nav.json" when that file is missing; fails
// only when the account client cannot be had (its module not loadable).
Status check_and_download_nav_file();

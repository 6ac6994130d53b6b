/*
 * Runs the program's start-up steps in a fixed order: settings, an exclusive hold and check of the
 * database file, opening the SQL and key-value stores, compaction and schema set-up, restoring the
 * pending queue, creating the program folders, fetching the two category files, then reading the
 * remembered account. A step that fails before the downloads returns its error text. The category
 * download only prints on failure, and the navigation fetch fails only when its account call
 * cannot be made.
 */
#include "startup/initialization.h"

#include <cstdio>
#include <system_error>

#include "common/diagnostics.h"
#include "common/atomic_file.h"
#include "common/error_text.h"
#include "common/paths.h"
#include "common/http.h"
#include "common/json_text.h"
#include "startup/sibling_modules.h"
#include "store/settings.h"
#include "store/store_check.h"

namespace fs = std::filesystem;

namespace {

std::optional<std::string> cached_text(const KvCache& cache, const std::string& key) {
    auto v = cache.get(key);
    if (!v) return std::nullopt;
    // Text values come back as they are; any other stored value goes through json_text::shown, so
    // a non-text name still reads as text.
    if (v->is_string()) return v->get<std::string>();
    return json_text::shown(*v);
}

}  // namespace

void set_up_schema(SQLiteCache& db) {
    for (const auto& spec : SQLiteCache::table_specs()) db.create_table(spec.name, spec.create_sql);
    db.create_indexes();
    add_setting_columns_if_not_exist(db);
    add_user_columns_if_not_exist(db);
}

std::string category_file_url(const std::string& update_page_url) {
    std::string base = update_page_url.substr(0, update_page_url.find_first_of("?#"));
    auto slash = base.rfind('/');
    // With no slash at all, the bare file name is the address.
    if (slash == std::string::npos) return "pdd_category.json";
    return base.substr(0, slash + 1) + "pdd_category.json";
}

void check_and_download_category_file(const std::string& update_page_url) {
    http::Request request;
    request.url = category_file_url(update_page_url);
    request.connect_timeout = 10;
    request.read_timeout = 10;
    const http::Response response = http::perform(request);
    std::string error;
    if (!response.ok()) {
        error = response.error;
    } else if (response.status >= 400) {
        error = "HTTP " + std::to_string(response.status) + " for url: " + request.url;
    } else if (auto tree = json_text::parse(response.body); !tree) {
        error = "reply is not JSON";
    } else if (!tree->is_object()) {
        // The tree is always an object; anything else would break the category box.
        error = "reply is not a category tree";
    } else if (auto st = write_file_atomically("pdd_category.json", json_text::pretty(*tree)); !st) {
        error = st.error();
    }
    if (!error.empty()) print_line("下载pdd_category.json失败: " + error);
}

Status check_and_download_nav_file() {
    std::error_code ec;
    // An existing nav.json is never refreshed; an error during the lookup counts as missing.
    if (fs::exists("nav.json", ec)) return {};
    auto result = account_call("nav_node", "", "");
    if (!result) return Status::fail(result.error());   // the account client's module is missing
    if (!result->is_object() || !result->contains("data")) {
        // A reply without "data" is printed and counted as success, so start-up goes on without
        // the file.
        print_line("获取导航数据失败: 'data'");
        return {};
    }
    if (auto st = write_file_atomically("nav.json", json_text::pretty((*result)["data"])); !st)
        print_line("获取导航数据失败: " + st.error());
    return {};
}

Result<InitOutcome> async_init(const fs::path& exe_root) {
    // Settings stand in for the constants module: nothing works without them.
    if (auto st = Settings::load(); !st) return Result<InitOutcome>::fail(st.error());

    // One program per working folder: a second one would compact the store
    // and rebuild the queue under the first.
    if (auto st = hold_database_file("cache.db"); !st) return Result<InitOutcome>::fail(st.error());
    // A damaged database is left exactly as it is, for the user to restore.
    if (auto st = check_database_file("cache.db"); !st) return Result<InitOutcome>::fail(st.error());

    InitOutcome out;
    out.sqlDB = std::make_shared<SQLiteCache>("cache.db");
    auto cache = KvCache::open("my_cache");
    if (!cache) return Result<InitOutcome>::fail(cache.error());
    out.cache = std::make_shared<KvCache>(std::move(cache.value()));
    out.constants = std::make_shared<AppConsts>();

    out.sqlDB->vacuum();
    set_up_schema(*out.sqlDB);

    // Goods queued but not yet written come back from the durable copy.
    out.sqlDB->empty_down();
    out.sqlDB->copy_down();

    for (const char* name : {"tb", "pdd", "image"}) {
        std::error_code ec;
        fs::create_directories(exe_root / name, ec);
        // An existing folder passes; a path that exists but is no folder fails, with
        // errc::not_a_directory supplied when no error code was set.
        if (ec || !fs::is_directory(exe_root / name))
            return Result<InitOutcome>::fail(
                "无法创建文件夹 " + path_text(exe_root / name) + ": " +
                file_error_text(ec ? ec : std::make_error_code(std::errc::not_a_directory)));
    }

    check_and_download_category_file(Settings::text("update_url"));
    // Unlike the category download, a failure here ends start-up, but only when the account call
    // cannot be made.
    if (auto st = check_and_download_nav_file(); !st) return Result<InitOutcome>::fail(st.error());

    out.user_name = cached_text(*out.cache, "username");
    // The password is read through the cache's protected read, the name through a plain one.
    out.pass_word = out.cache->get_protected("password");
    return out;
}

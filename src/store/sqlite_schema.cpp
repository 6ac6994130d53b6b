// The tables of the local database, their indexes and the two migrations that
// add the columns later releases brought.
#include <algorithm>
#include <exception>
#include <initializer_list>
#include <string>

#include "store/sqlite_cache.h"
#include "common/diagnostics.h"


// The list is built once, on the first call, and returned by reference. Each statement is CREATE
// TABLE IF NOT EXISTS, so running the list against an existing file leaves its tables and columns
// as they are.
const std::vector<SQLiteCache::TableSpec>& SQLiteCache::table_specs() {
    // setting.format_config and user.coin are left out on purpose: the
    // migrations add them, so new and old files end with the same columns.
    static const std::vector<TableSpec> specs = {
        {"user",
         "CREATE TABLE IF NOT EXISTS user (id INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT, password TEXT, "
         "token TEXT, score INTEGER)"},
        {"down",
         "CREATE TABLE IF NOT EXISTS down (id INTEGER PRIMARY KEY AUTOINCREMENT, rel_item_id INTEGER, title TEXT, "
         "price TEXT, detail TEXT, nav_first_id INTEGER, nav_second_id INTEGER, nav_third_id INTEGER)"},
        {"down_tmp",
         "CREATE TABLE IF NOT EXISTS down_tmp (id INTEGER PRIMARY KEY AUTOINCREMENT, rel_item_id INTEGER, "
         "title TEXT, price TEXT, detail TEXT, nav_first_id INTEGER, nav_second_id INTEGER, nav_third_id INTEGER)"},
        {"record",
         "CREATE TABLE IF NOT EXISTS record (id INTEGER PRIMARY KEY AUTOINCREMENT, rel_item_id INTEGER, title TEXT, "
         "price TEXT, url TEXT, status TEXT, complete TEXT)"},
        {"setting", "CREATE TABLE IF NOT EXISTS setting (id INTEGER PRIMARY KEY AUTOINCREMENT, folder_type INTEGER)"},
        {"pdd_jx",
         "CREATE TABLE IF NOT EXISTS pdd_jx (id INTEGER PRIMARY KEY AUTOINCREMENT, rel_item_id INTEGER, url TEXT, "
         "status INTEGER)"},
        {"tb_jx",
         "CREATE TABLE IF NOT EXISTS tb_jx (id INTEGER PRIMARY KEY AUTOINCREMENT, rel_item_id INTEGER, url TEXT, "
         "status INTEGER)"},
    };
    return specs;
}

// Created on first use by the link-parse charge operations, so the seven
// tables of the set-up stay as they are.
const char* SQLiteCache::link_charge_create_sql() {
    // UNIQUE (shop, user_id) is what the ON CONFLICT (shop, user_id) upserts of the charge
    // operations need; SQLite rejects an upsert whose target matches no unique constraint. amount
    // starts at 0.
    return "CREATE TABLE IF NOT EXISTS jx_charge (id INTEGER PRIMARY KEY AUTOINCREMENT, shop TEXT NOT NULL, "
           "user_id INTEGER NOT NULL, amount INTEGER NOT NULL DEFAULT 0, UNIQUE (shop, user_id))";
}

Result<std::vector<std::string>> SQLiteCache::_get_table_columns(const std::string& table) {
    using Names = std::vector<std::string>;
    if (!is_known_table(table)) {
        const std::string text = "unknown table name: " + table;
        print_line("数据库操作出错: " + text);
        return Result<Names>::fail(text);
    }
    // A missing table is not a failure: the caller gets an empty list and only a warning is
    // printed.
    if (!table_exists(table)) {
        print_line("⚠️  表 " + table + " 不存在，返回空字段列表");
        return Names{};
    }
    auto r = _execute_query("PRAGMA table_info(" + table + ")", {}, false, false, true);
    if (!r) return Result<Names>::fail(r.error());
    Names names;
    std::string listed = "[";
    for (const DbRow& row : r->rows) {
        names.push_back(row.size() > 1 ? db_text(row[1]) : std::string());
        listed += (names.size() > 1 ? ", '" : "'") + names.back() + "'";
    }
    listed += "]";
    print_line("✅ 表 " + table + " 现有字段：" + listed);
    return names;
}

bool SQLiteCache::create_indexes() {
    // The id-list look-ups and the deletes by goods id search on rel_item_id.
    bool ok = true;
    // ok is evaluated after the query, so a failing index does not stop the rest. If down fails,
    // the four other indexes are still created and false is returned.
    for (const char* table : {"down", "down_tmp", "record", "pdd_jx", "tb_jx"}) {
        const std::string t = table;
        ok = _execute_query("CREATE INDEX IF NOT EXISTS idx_" + t + "_rel_item_id ON " + t + " (rel_item_id)", {}, true)
                 .ok() &&
             ok;
    }
    return ok;
}

namespace {

struct LateColumn { const char* name; const char* definition; };

void add_columns_if_not_exist(SQLiteCache& db, const std::string& table, std::initializer_list<LateColumn> late) {
    const std::string failed = "❌ 新增" + table + "表字段失败：";
    try {
        // For a missing table this is an empty list, so the ALTER below is attempted anyway and
        // its error is printed.
        auto columns = db._get_table_columns(table);
        if (!columns) {
            print_line(failed + columns.error());
            return;
        }
        for (const LateColumn& c : late) {
            // A column already present is skipped, so a second run adds nothing. Names are
            // compared exactly as written.
            if (std::find(columns->begin(), columns->end(), c.name) != columns->end()) continue;
            auto added = db._execute_query("ALTER TABLE " + table + " ADD COLUMN " + c.name + " " + c.definition, {},
                                           true);
            // A column that was not added is not reported as added.
            if (!added) {
                print_line(failed + added.error());
                // The first failure ends the run, so later columns in the list are not tried.
                return;
            }
            print_line("✅ 给已存在的" + table + "表新增字段：" + c.name);
        }
    } catch (const std::exception& e) {
        // Exceptions thrown by the calls are printed with the same prefix instead of leaving the
        // migration.
        print_line(failed + e.what());
    }
}

}  // namespace

void add_setting_columns_if_not_exist(SQLiteCache& db) {
    // Adds one late column. SQLite gives existing rows the column's default once it is added.
    add_columns_if_not_exist(db, "setting", {{"format_config", "TEXT DEFAULT ''"}});
}

void add_user_columns_if_not_exist(SQLiteCache& db) {
    // Existing users read coin as 0, the default, once the column is added.
    add_columns_if_not_exist(db, "user", {{"coin", "INT DEFAULT 0"}});
}

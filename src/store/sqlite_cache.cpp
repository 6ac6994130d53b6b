/*
 * Implements the local store on SQLite. Every public call becomes one or more statements run by
 * _execute_batch on the calling thread's kept connection. A caller supplies a planner that
 * receives the connection's parameter limit and returns statements whose parameters point into the
 * caller's own values. The batch runs them inside one transaction when it commits or holds more
 * than one statement, collects rows when asked, and on any error rolls back and drops the
 * connection. Table names placed into statement text are first checked against the known tables,
 * and a synced batch forces the log to disk at its commit.
 */
#include "store/sqlite_cache.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>
#include <string_view>
#include <tuple>
#include <utility>

#include "common/text_rules.h"
#include "common/diagnostics.h"
#include "store/sqlite_connection.h"

namespace {

// Zero means no lowering. A positive value below SQLite's own limit replaces it for later batches,
// so tests can force inserts and lookups to split.
std::atomic<int> g_parameter_limit_for_tests{0};

// Called after every synced commit; tests keep a copy of the files there as
// what a power cut would leave.
std::function<void(const std::filesystem::path&)>& sync_hook() {
    // Heap-allocated and never destroyed, so it stays usable for the whole life of the process.
    static auto* hook = new std::function<void(const std::filesystem::path&)>;
    return *hook;
}

constexpr const char* kErrorPrefix = "数据库操作出错: ";

// Schema changes and the compaction run outside any transaction (VACUUM
// cannot run inside one at all).
bool runs_outside_transaction(std::string_view sql) {
    std::size_t i = 0;
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
    std::string word;
    while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])))
        word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++])));
    return word == "CREATE" || word == "ALTER" || word == "DROP" || word == "VACUUM" || word == "PRAGMA";
}

// A null pointer counts as all blanks.
bool only_blanks(const char* text) {
    for (; text && *text; ++text)
        if (!std::isspace(static_cast<unsigned char>(*text))) return false;
    return true;
}

int bind_value(sqlite3_stmt* stmt, int index, const DbValue& value) {
    if (auto i = std::get_if<std::int64_t>(&value)) return sqlite3_bind_int64(stmt, index, *i);
    if (auto d = std::get_if<double>(&value)) return sqlite3_bind_double(stmt, index, *d);
    if (auto s = std::get_if<std::string>(&value))
        // The value outlives the statement, so SQLite need not copy it.
        return sqlite3_bind_text64(stmt, index, s->data(), s->size(), SQLITE_STATIC, SQLITE_UTF8);
    return sqlite3_bind_null(stmt, index);
}

// Each value takes the type SQLite reports for it in this row, so one column can change type from
// row to row.
DbRow read_row(sqlite3_stmt* stmt) {
    const int n = sqlite3_column_count(stmt);
    DbRow row;
    row.reserve(static_cast<std::size_t>(n));
    for (int c = 0; c < n; ++c) {
        switch (sqlite3_column_type(stmt, c)) {
        case SQLITE_INTEGER: row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt, c))); break;
        case SQLITE_FLOAT: row.emplace_back(sqlite3_column_double(stmt, c)); break;
        case SQLITE_NULL: row.emplace_back(std::monostate{}); break;
        default: {  // text, and blobs handed back as their bytes
            const void* data = sqlite3_column_blob(stmt, c);
            const int size = sqlite3_column_bytes(stmt, c);
            // A zero-length blob gives a null pointer; it becomes an empty string instead of being
            // read.
            row.emplace_back(std::string(static_cast<const char*>(data), data ? static_cast<std::size_t>(size) : 0));
        }
        }
    }
    return row;
}

// Only integers count as ids: a text or float holding a number gives nullopt.
std::optional<std::int64_t> to_id(const DbValue& v) {
    if (auto i = std::get_if<std::int64_t>(&v)) return *i;
    return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> db_int(const DbValue& v) { return to_id(v); }

// Renders any stored value as text: integers in decimal, floats through float_repr, and NULL as an
// empty string.
std::string db_text(const DbValue& v) {
    if (auto i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    if (auto d = std::get_if<double>(&v)) return text_rules::float_repr(*d);
    if (auto s = std::get_if<std::string>(&v)) return *s;
    return {};
}

// The name is fixed to the working folder of the moment it was made, so work
// still running for an instance always reaches the same file.
SQLiteCache::SQLiteCache(std::filesystem::path db_file) : db_file_(std::move(db_file)) {
    std::error_code ec;
    // When the path cannot be made absolute it stays as given.
    if (auto whole = std::filesystem::absolute(db_file_, ec); !ec) db_file_ = std::move(whole);
}

// Negative values clamp to 0, which turns the lowering off.
void SQLiteCache::set_parameter_limit_for_tests(int limit) { g_parameter_limit_for_tests = std::max(0, limit); }

void SQLiteCache::set_page_size_for_new_files(int bytes) { sqlite_store::set_new_file_page_size(bytes); }

void SQLiteCache::close_all_connections() { sqlite_store::close_all(); }

void SQLiteCache::set_sync_hook_for_tests(std::function<void(const std::filesystem::path&)> hook) {
    sync_hook() = std::move(hook);
}

Result<SQLiteCache::QueryResult> SQLiteCache::_execute_query(const std::string& sql, const std::vector<DbValue>& params,
                                                             bool commit, bool fetch_one, bool fetch_all) {
    // fetch_one takes precedence when both flags are set.
    const Fetch fetch = fetch_one ? Fetch::one : fetch_all ? Fetch::all : Fetch::none;
    // The planner ignores the limit: a single statement is never split. Its parameters point into
    // params, which outlives the batch.
    return _execute_batch(
        [&](int) {
            Statement s{sql, {}};
            s.params.reserve(params.size());
            for (const auto& p : params) s.params.push_back(&p);
            return std::vector<Statement>{std::move(s)};
        },
        commit, fetch);
}

Result<SQLiteCache::QueryResult> SQLiteCache::_execute_batch(const Planner& plan, bool commit, Fetch fetch,
                                                             bool synced) {
    // The thread's own connection, kept between operations; after an error it
    // is closed, so the next operation starts afresh.
    std::string open_error;
    // A failed open is printed with the prefix and returned as the failure text.
    sqlite_store::Lease c = sqlite_store::thread_connection(db_file_, open_error);
    if (!c) {
        print_line(kErrorPrefix + open_error);
        return Result<QueryResult>::fail(open_error);
    }
    sqlite3* db = c->db();
    sqlite3_stmt* active = nullptr;   // the statement being run, reset on every way out
    // Every failure path prints the message and resets the running statement so it releases its
    // snapshot. It then rolls back any open transaction and drops the connection, so the next call
    // opens a new one.
    auto fail = [&](const std::string& text) {
        print_line(kErrorPrefix + text);
        if (active) sqlite3_reset(active);
        // Autocommit is off only inside a transaction, so ROLLBACK is sent only when one is open.
        if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        c.drop();
        return Result<QueryResult>::fail(text);
    };
    auto fail_db = [&]() { return fail(sqlite3_errmsg(db)); };
    auto exec = [&](const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; };

    // Passing -1 reads the current limit without changing it.
    int limit = sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
    if (const int lowered = g_parameter_limit_for_tests; lowered > 0 && lowered < limit) {
        // The lowered limit is set on the connection as well, so a statement built with more
        // parameters fails to prepare, just as it would at the real limit.
        sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, lowered);
        limit = lowered;
    }
    // A limit that is not positive is planned as 999.
    const std::vector<Statement> statements = plan(limit > 0 ? limit : 999);
    // An empty plan opens no transaction and returns no rows.
    if (statements.empty()) return QueryResult{};

    // Only a batch made of one such statement runs outside a transaction.
    const bool outside = statements.size() == 1 && runs_outside_transaction(statements.front().sql);
    // Examples: one read with commit false runs in autocommit mode. One write with commit true, or
    // any two statements, run in one transaction.
    const bool transaction = !outside && (commit || statements.size() > 1);
    // IMMEDIATE takes the write lock up front, so a busy writer is waited for
    // here instead of failing half way.
    // The setting holds per connection and only outside a transaction. FULL
    // makes this commit sync the log, which also makes every frame committed
    // before it, by any connection, durable.
    if (synced && (!transaction || !commit || !exec("PRAGMA synchronous=FULL"))) return fail("cannot sync");
    // A plain BEGIN for a read of several statements gives them all one snapshot.
    if (transaction && !exec(commit ? "BEGIN IMMEDIATE" : "BEGIN")) return fail_db();

    QueryResult result;
    for (const Statement& s : statements) {
        const char* tail = nullptr;
        bool fresh = false;
        // Prepared statements are cached per connection. fresh is true only when this text was
        // compiled now, so the trailing-text check runs once per text.
        sqlite3_stmt* stmt = c->statement(s.sql, &tail, &fresh);
        if (!stmt) {
            // A null statement with no error code means the text held nothing to run, such as
            // blanks or a comment.
            if (sqlite3_errcode(db) != SQLITE_OK) return fail_db();
            return fail("empty statement");
        }
        if (fresh && !only_blanks(tail)) return fail("You can only execute one statement at a time.");
        active = stmt;
        const int wanted = sqlite3_bind_parameter_count(stmt);
        // The counts must match exactly, because SQLite leaves any parameter that is not bound as
        // NULL.
        if (wanted != static_cast<int>(s.params.size()))
            return fail("Incorrect number of bindings supplied. The current statement uses " + std::to_string(wanted) +
                        ", and there are " + std::to_string(s.params.size()) + " supplied.");
        for (std::size_t i = 0; i < s.params.size(); ++i)
            if (bind_value(stmt, static_cast<int>(i + 1), *s.params[i]) != SQLITE_OK) return fail_db();
        // Rows from every statement of the batch go into one list, in statement order.
        for (;;) {
            const int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) return fail_db();
            if (fetch != Fetch::none) result.rows.push_back(read_row(stmt));
            // Fetch::one keeps the first row of each statement, not of the whole batch.
            if (fetch == Fetch::one) break;
        }
        // Reset at once: a statement left part way holds its read snapshot,
        // and the bound texts belong to the caller.
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        active = nullptr;
    }
    // A failed COMMIT goes through fail, which rolls back and drops the connection.
    if (transaction && !exec("COMMIT")) return fail_db();
    if (synced) {
        if (!exec("PRAGMA synchronous=NORMAL")) c.drop();   // a fresh connection starts NORMAL
        // The hook runs after the commit and the reset, with the absolute file path.
        if (const auto& hook = sync_hook()) hook(db_file_);
    }
    // Skipped when the lease was dropped just above.
    if (c) c->note_file();
    return result;
}

bool SQLiteCache::is_known_table(const std::string& name) {
    // Names are matched exactly, case included, against table_specs.
    const auto& specs = table_specs();
    return std::any_of(specs.begin(), specs.end(), [&](const TableSpec& t) { return name == t.name; });
}

namespace {

// Names go into statement text, so only the seven tables are let through.
std::optional<std::string> refuse_table(const std::string& table) {
    // The refusal is printed here, so callers only need to stop.
    if (SQLiteCache::is_known_table(table)) return std::nullopt;
    std::string text = "unknown table name: " + table;
    print_line(kErrorPrefix + text);
    return text;
}

}  // namespace

bool SQLiteCache::write(const std::string& sql, const std::vector<DbValue>& params) {
    return _execute_query(sql, params, true).ok();
}

// Returns 0 on failure, when no row comes back, or when the first column is not an integer; a
// caller cannot tell these from an empty count.
std::int64_t SQLiteCache::count_rows(const std::string& sql, const std::vector<DbValue>& params) {
    auto r = _execute_query(sql, params, false, true);
    if (!r || r->rows.empty() || r->rows.front().empty()) return 0;
    return to_id(r->rows.front().front()).value_or(0);
}

bool SQLiteCache::table_exists(const std::string& table) {
    // The name is bound as a parameter, so any text may be asked about here without the
    // known-table check.
    auto r = _execute_query("SELECT name FROM sqlite_master WHERE type='table' AND name=?", {table}, false, true);
    return r && !r->rows.empty();
}

bool SQLiteCache::create_table(const std::string& table, const std::string& create_sql) {
    if (refuse_table(table)) return false;
    // An existing table is kept as it is; create_sql is not compared with it.
    if (table_exists(table)) return true;
    return write(create_sql, {});
}

Result<std::vector<DbRow>> SQLiteCache::get_table_content(const std::string& table, std::optional<std::int64_t> limit) {
    if (auto refused = refuse_table(table)) return Result<std::vector<DbRow>>::fail(*refused);
    // Rows come in id order, and the limit is bound as an integer parameter.
    std::string sql = "SELECT * FROM " + table + " ORDER BY id";
    std::vector<DbValue> params;
    if (limit) {
        sql += " LIMIT ?";
        params.emplace_back(*limit);
    }
    auto r = _execute_query(sql, params, false, false, true);
    if (!r) return Result<std::vector<DbRow>>::fail(r.error());
    return std::move(r.value().rows);
}

std::optional<DbRow> SQLiteCache::get_user(const std::string& username) {
    // When several rows share a username, the one with the lowest id is returned.
    auto r = _execute_query("SELECT * FROM user WHERE username = ? ORDER BY id LIMIT 1", {username}, false, true);
    if (!r || r->rows.empty()) return std::nullopt;
    return std::move(r.value().rows.front());
}

bool SQLiteCache::update_user(const DbValue& user_id, const DbValue& username, const DbValue& password,
                              const DbValue& token, std::optional<DbValue> points) {
    // With points, the username is left alone and the score is set. Without them, the username is
    // rewritten and the score is left alone.
    if (points)
        return write("UPDATE user SET password = ?, token = ?, score = ? WHERE id = ?", {password, token, *points, user_id});
    return write("UPDATE user SET username = ?, password = ?, token = ? WHERE id = ?", {username, password, token, user_id});
}

bool SQLiteCache::update_user_score(const DbValue& user_id, const DbValue& points) {
    return write("UPDATE user SET score = ? WHERE id = ?", {points, user_id});
}

bool SQLiteCache::update_user_coin(const DbValue& user_id, const DbValue& diamonds) {
    return write("UPDATE user SET coin = ? WHERE id = ?", {diamonds, user_id});
}

// The subtraction happens inside the statement from the stored value, with no separate read before
// it.
bool SQLiteCache::minus_user_score(const DbValue& user_id, const DbValue& points) {
    return write("UPDATE user SET score = score - ? WHERE id = ?", {points, user_id});
}

bool SQLiteCache::minus_user_coin(const DbValue& user_id, const DbValue& diamonds) {
    return write("UPDATE user SET coin = coin - ? WHERE id = ?", {diamonds, user_id});
}

bool SQLiteCache::insert_user(const DbValue& username, const DbValue& password, const DbValue& token,
                              const DbValue& points) {
    return write("INSERT INTO user (username, password, token, score) VALUES (?, ?, ?, ?)",
                 {username, password, token, points});
}

namespace {

// These column lists follow the order of the fields() arrays below; a change to one needs the same
// change to the other.
constexpr const char* kDownColumns = "rel_item_id, title, price, detail, nav_first_id, nav_second_id, nav_third_id";
constexpr const char* kRecordColumns = "rel_item_id, title, price, url, status, complete";
constexpr const char* kJxColumns = "rel_item_id, url, status";

std::array<const DbValue*, 7> fields(const DownRow& r) {
    return {&r.rel_item_id, &r.title, &r.price, &r.detail, &r.nav_first_id, &r.nav_second_id, &r.nav_third_id};
}
std::array<const DbValue*, 6> fields(const RecordRow& r) {
    return {&r.rel_item_id, &r.title, &r.price, &r.url, &r.status, &r.complete};
}
std::array<const DbValue*, 3> fields(const JxRow& r) { return {&r.rel_item_id, &r.url, &r.status}; }

}  // namespace

// Whole rows per statement, as many as the parameter limit allows.
template <class Row>
void SQLiteCache::plan_inserts(std::vector<Statement>& out, const char* table, const char* columns,
                               const std::vector<Row>& rows, int parameter_limit) {
    // The width is the size of the fields array: 7 for a queue row, 6 for a record, 3 for a link.
    constexpr std::size_t width = std::tuple_size_v<decltype(fields(std::declval<const Row&>()))>;
    // Example: at a limit of 999, each statement holds 142 queue rows of 7 (994 parameters), so
    // 300 rows make statements of 142, 142 and 16. A limit below the width still puts one row in
    // each statement.
    const std::size_t per_statement = std::max<std::size_t>(1, static_cast<std::size_t>(parameter_limit) / width);
    std::string group = "(";
    for (std::size_t i = 0; i < width; ++i) group += i ? ", ?" : "?";
    group += ")";
    for (std::size_t start = 0; start < rows.size(); start += per_statement) {
        const std::size_t end = std::min(rows.size(), start + per_statement);
        Statement s;
        s.sql = std::string("INSERT INTO ") + table + " (" + columns + ") VALUES ";
        s.sql.reserve(s.sql.size() + (end - start) * (group.size() + 2));
        s.params.reserve((end - start) * width);
        for (std::size_t i = start; i < end; ++i) {
            if (i > start) s.sql += ", ";
            s.sql += group;
            // The parameters point into rows, which must stay alive until the batch has run.
            for (const DbValue* p : fields(rows[i])) s.params.push_back(p);
        }
        out.push_back(std::move(s));
    }
}

template <class Row>
bool SQLiteCache::insert_rows(const char* table, const char* columns, const std::vector<Row>& rows) {
    // An empty list opens no connection.
    if (rows.empty()) return true;
    auto plan = [&](int limit) {
        std::vector<Statement> out;
        plan_inserts(out, table, columns, rows, limit);
        return out;
    };
    // All statements run in one transaction, so a long list is written completely or not at all.
    return _execute_batch(plan, true, Fetch::none).ok();
}

bool SQLiteCache::insert_down(const std::vector<DownRow>& rows) { return insert_rows("down", kDownColumns, rows); }
bool SQLiteCache::insert_down_tmp(const std::vector<DownRow>& rows) {
    return insert_rows("down_tmp", kDownColumns, rows);
}
bool SQLiteCache::insert_record(const std::vector<RecordRow>& rows) {
    return insert_rows("record", kRecordColumns, rows);
}
bool SQLiteCache::insert_pdd_jx(const std::vector<JxRow>& rows) { return insert_rows("pdd_jx", kJxColumns, rows); }
bool SQLiteCache::insert_tb_jx(const std::vector<JxRow>& rows) { return insert_rows("tb_jx", kJxColumns, rows); }

bool SQLiteCache::record_download(const RecordRow& row, const DbValue& goods_id) {
    const std::vector<RecordRow> rows{row};
    auto plan = [&](int limit) {
        std::vector<Statement> out;
        plan_inserts(out, "record", kRecordColumns, rows, limit);
        // The new record row and the removal from the queue commit together.
        out.push_back({"DELETE FROM down_tmp WHERE rel_item_id = ?", {&goods_id}});
        return out;
    };
    return _execute_batch(plan, true, Fetch::none).ok();
}

bool SQLiteCache::record_downloads(const std::vector<FinishedDownload>& done) {
    if (done.empty()) return true;
    std::vector<RecordRow> rows;
    rows.reserve(done.size());
    for (const auto& d : done) rows.push_back(d.row);
    auto plan = [&](int limit) {
        std::vector<Statement> out;
        plan_inserts(out, "record", kRecordColumns, rows, limit);
        for (const auto& d : done)
            out.push_back({"DELETE FROM down_tmp WHERE rel_item_id = ?1 OR (id = ?2 AND rel_item_id IS ?1)",
                           {&d.goods_id, &d.row_id}});
        return out;
    };
    return _execute_batch(plan, true, Fetch::none).ok();
}

bool SQLiteCache::del_down_rows(const std::vector<DbValue>& row_ids) {
    if (row_ids.empty()) return true;
    auto plan = [&](int) {
        std::vector<Statement> out;
        out.reserve(row_ids.size());
        // One delete per id, all in one transaction; ids not in the table change nothing.
        for (const auto& id : row_ids) out.push_back({"DELETE FROM down WHERE id = ?", {&id}});
        return out;
    };
    return _execute_batch(plan, true, Fetch::none).ok();
}

void SQLiteCache::plan_queue(std::vector<Statement>& out, const std::vector<DownRow>& rows, int parameter_limit) {
    // The same rows go into both down and down_tmp, appended to out so they can run in one batch
    // with other statements.
    plan_inserts(out, "down", kDownColumns, rows, parameter_limit);
    plan_inserts(out, "down_tmp", kDownColumns, rows, parameter_limit);
}

bool SQLiteCache::insert_down_and_tmp(const std::vector<DownRow>& rows) {
    if (rows.empty()) return true;
    auto plan = [&](int limit) {
        std::vector<Statement> out;
        plan_queue(out, rows, limit);
        return out;
    };
    return _execute_batch(plan, true, Fetch::none).ok();
}

// One parameter per id; lists beyond the limit are looked up in pieces on one
// connection and the results joined.
Result<std::vector<std::int64_t>> SQLiteCache::lookup_ids(const char* table, const std::vector<std::int64_t>& goods_ids,
                                                          const char* condition) {
    using Ids = std::vector<std::int64_t>;
    if (goods_ids.empty()) return Ids{};
    // Copied into DbValue because statements hold pointers to their parameters, which must outlive
    // the batch.
    const std::vector<DbValue> values(goods_ids.begin(), goods_ids.end());
    // Several pieces form one read batch, so they run in one deferred transaction and see one
    // snapshot.
    auto r = _execute_batch(
        [&](int limit) {
            std::vector<Statement> out;
            // Example: 2,500 ids at a limit of 999 make three SELECTs, with 999, 999 and 502 ids.
            const std::size_t piece = static_cast<std::size_t>(limit);
            for (std::size_t start = 0; start < values.size(); start += piece) {
                const std::size_t end = std::min(values.size(), start + piece);
                Statement s;
                s.sql = std::string("SELECT rel_item_id FROM ") + table + " WHERE rel_item_id IN (";
                for (std::size_t i = start; i < end; ++i) {
                    s.sql += i > start ? ", ?" : "?";
                    s.params.push_back(&values[i]);
                }
                s.sql += ")";
                // condition is appended right after the closing bracket, so it must begin with a
                // space and AND.
                s.sql += condition;
                out.push_back(std::move(s));
            }
            return out;
        },
        false, Fetch::all);
    if (!r) return Result<Ids>::fail(r.error());
    Ids ids;
    ids.reserve(r->rows.size());
    for (const DbRow& row : r->rows)
        if (auto id = row.empty() ? std::nullopt : to_id(row.front())) ids.push_back(*id);
    return ids;
}

Result<std::vector<std::int64_t>> SQLiteCache::search_record(const std::vector<std::int64_t>& goods_ids) {
    return lookup_ids("record", goods_ids);
}
Result<std::vector<std::int64_t>> SQLiteCache::search_down_repeat(const std::vector<std::int64_t>& goods_ids) {
    return lookup_ids("down", goods_ids);
}
Result<std::vector<std::int64_t>> SQLiteCache::search_down_repeat_tmp(const std::vector<std::int64_t>& goods_ids) {
    return lookup_ids("down_tmp", goods_ids);
}
Result<std::vector<std::int64_t>> SQLiteCache::search_pdd_jx(const std::vector<std::int64_t>& goods_ids) {
    return lookup_ids("pdd_jx", goods_ids);
}
Result<std::vector<std::int64_t>> SQLiteCache::search_tb_jx(const std::vector<std::int64_t>& goods_ids) {
    return lookup_ids("tb_jx", goods_ids);
}

std::int64_t SQLiteCache::search_record_count(const std::string& table, std::optional<DbValue> status) {
    // An unknown table gives 0, the same as an empty one.
    if (refuse_table(table)) return 0;
    if (status) return count_rows("SELECT COUNT(*) FROM " + table + " WHERE status = ?", {*status});
    return count_rows("SELECT COUNT(*) FROM " + table, {});
}

std::int64_t SQLiteCache::search_down_count(const std::string& table) {
    if (refuse_table(table)) return 0;
    return count_rows("SELECT COUNT(*) FROM " + table, {});
}

bool SQLiteCache::del_down(const DbValue& row_id) { return write("DELETE FROM down WHERE id = ?", {row_id}); }
bool SQLiteCache::empty_down() { return write("DELETE FROM down", {}); }
bool SQLiteCache::del_down_tmp(const DbValue& goods_id) {
    return write("DELETE FROM down_tmp WHERE rel_item_id = ?", {goods_id});
}

bool SQLiteCache::copy_down() {
    // Copies the ids along with the columns, in id order, so rows in down keep the ids they had in
    // down_tmp.
    return write(std::string("INSERT INTO down (id, ") + kDownColumns + ") SELECT id, " + kDownColumns +
                     " FROM down_tmp ORDER BY id",
                 {});
}

std::optional<DbRow> SQLiteCache::search_record_one(const DbValue& goods_id) {
    // Only the goods id column is returned, and at most one row.
    auto r = _execute_query("SELECT rel_item_id FROM record WHERE rel_item_id = ? ORDER BY id LIMIT 1", {goods_id},
                            false, true);
    if (!r || r->rows.empty()) return std::nullopt;
    return std::move(r.value().rows.front());
}

std::optional<DbRow> SQLiteCache::get_setting() {
    // Only the row with id 1 is read.
    auto r = _execute_query("SELECT * FROM setting WHERE id = 1", {}, false, true);
    if (!r || r->rows.empty()) return std::nullopt;
    return std::move(r.value().rows.front());
}

namespace {

// int(): integers as they are, other numbers cut toward zero, texts holding a
// whole number (sign and blanks allowed).
std::optional<std::int64_t> whole_number(const DbValue& v) {
    // Follows int(): integers unchanged, floats cut toward zero, and text holding a whole number
    // (with sign and blanks) parsed.
    if (auto i = std::get_if<std::int64_t>(&v)) return *i;
    if (auto d = std::get_if<double>(&v)) {
        if (!std::isfinite(*d)) return std::nullopt;
        const double t = std::trunc(*d);
        // The bounds are -2^63 and 2^63: a truncated value at or beyond 2^63 could not be cast to
        // a 64-bit integer.
        if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return std::nullopt;
        return static_cast<std::int64_t>(t);
    }
    if (auto s = std::get_if<std::string>(&v)) return text_rules::parse_whole(*s);
    return std::nullopt;
}

}  // namespace

Status SQLiteCache::update_setting(const DbValue& folder_mode, const std::string& format_config) {
    // Example: 2.9 is stored as 2, " 3" as 3, and "x" fails with its text in the message.
    const auto mode = whole_number(folder_mode);
    if (!mode) return Status::fail("folder mode is not a whole number: " + db_text(folder_mode));
    // Only row 1 is updated. With no such row nothing changes, and success is still returned.
    auto r = _execute_query("UPDATE setting SET folder_type = ?, format_config = ? WHERE id = 1",
                            {*mode, format_config}, true);
    if (!r) return Status::fail(r.error());
    return {};
}

bool SQLiteCache::insert_setting(const DbValue& folder_mode, const std::string& format_config) {
    // The mode goes in as given, without the whole-number conversion that update_setting applies.
    return write("INSERT INTO setting (folder_type, format_config) VALUES (?, ?)", {folder_mode, format_config});
}

// A lone VACUUM is run outside any transaction by _execute_batch.
bool SQLiteCache::vacuum() { return write("VACUUM", {}); }

bool SQLiteCache::del_cache() {
    // Both deletes run even when the first fails, each in its own transaction.
    const bool down = write("DELETE FROM down", {});
    const bool record = write("DELETE FROM record", {});
    return down && record;
}

// The link tables of both shops work alike; status 0 marks a pending link.
Result<std::vector<DbRow>> SQLiteCache::pending_links(const char* table) {
    // table is only ever one of the two fixed names passed in below.
    auto r = _execute_query(std::string("SELECT * FROM ") + table + " WHERE status = 0 ORDER BY id", {}, false, false,
                            true);
    if (!r) return Result<std::vector<DbRow>>::fail(r.error());
    return std::move(r.value().rows);
}

Result<std::vector<DbRow>> SQLiteCache::get_unparsed_pdd_jx() { return pending_links("pdd_jx"); }
Result<std::vector<DbRow>> SQLiteCache::get_unparsed_tb_jx() { return pending_links("tb_jx"); }

bool SQLiteCache::update_pdd_jx_status(const DbValue& goods_id, const DbValue& status) {
    return write("UPDATE pdd_jx SET status = ? WHERE rel_item_id = ?", {status, goods_id});
}
bool SQLiteCache::update_tb_jx_status(const DbValue& goods_id, const DbValue& status) {
    return write("UPDATE tb_jx SET status = ? WHERE rel_item_id = ?", {status, goods_id});
}

std::int64_t SQLiteCache::get_unparsed_pdd_jx_count() { return count_rows("SELECT COUNT(*) FROM pdd_jx WHERE status = 0", {}); }
std::int64_t SQLiteCache::get_unparsed_tb_jx_count() { return count_rows("SELECT COUNT(*) FROM tb_jx WHERE status = 0", {}); }

// Deletes only pending links; those with any other status stay.
bool SQLiteCache::clear_unparsed_pdd_jx() { return write("DELETE FROM pdd_jx WHERE status = 0", {}); }
bool SQLiteCache::clear_unparsed_tb_jx() { return write("DELETE FROM tb_jx WHERE status = 0", {}); }

namespace {
bool is_link_table(const std::string& table) { return table == "pdd_jx" || table == "tb_jx"; }
}  // namespace

Result<std::vector<std::int64_t>> SQLiteCache::search_failed_links(const std::string& table,
                                                                   const std::vector<std::int64_t>& goods_ids) {
    if (!is_link_table(table)) return Result<std::vector<std::int64_t>>::fail("not a link table: " + table);
    // Only ids whose link has status 2 are returned.
    return lookup_ids(table.c_str(), goods_ids, " AND status = 2");
}

bool SQLiteCache::import_links(const std::string& table, const std::vector<JxRow>& rows,
                               const std::vector<std::int64_t>& requeue) {
    // Any other name is refused before it reaches statement text.
    if (!is_link_table(table)) return false;
    if (rows.empty() && requeue.empty()) return true;
    const std::vector<DbValue> ids(requeue.begin(), requeue.end());
    const std::string update = "UPDATE " + table + " SET status = 0 WHERE rel_item_id = ? AND status = 2";
    auto plan = [&](int limit) {
        std::vector<Statement> out;
        // Requeues come before the inserts, all in one transaction. A link with status 2 goes back
        // to pending (0); links with other statuses are left as they are.
        for (const DbValue& id : ids) out.push_back({update, {&id}});
        plan_inserts(out, table.c_str(), kJxColumns, rows, limit);
        return out;
    };
    return _execute_batch(plan, true, Fetch::none).ok();
}

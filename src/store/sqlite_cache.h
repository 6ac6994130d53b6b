#pragma once
// The only access path to the local database. Every operation runs on the
// calling thread's own connection to the file (kept between operations with
// its prepared statements), commits when it writes and leaves no transaction
// open, so one object can be shared by a screen and its worker threads.
// Writing operations return false after a database error (the error is printed
// first), so a caller can refuse to go on - for instance, to charge - after a
// write that did not happen. Counts yield 0, single rows nullopt, and list
// operations a failed Result.
//
// Syncing: the file is in write-ahead-log mode with synchronous=NORMAL, so a
// commit is atomic but only the log's later syncs make it survive a power
// cut; the download list's group commits stay that cheap. The one commit
// that syncs is begin_balance_move's (a full sync of the log, which makes
// every earlier commit durable too), once per request that moves a balance;
// balance_moves.h says what is on the disk at each step of such a move.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/result.h"

// One column value as SQLite hands it back.
using DbValue = std::variant<std::monostate, std::int64_t, double, std::string>;
// A row as a positional tuple of all the table's columns.
using DbRow = std::vector<DbValue>;

// Conveniences for reading rows.
std::optional<std::int64_t> db_int(const DbValue& v);   // integers only
std::string db_text(const DbValue& v);                   // text form of any value ("" for null)

// Rows for the multi-row inserts, in column order.
struct DownRow {      // down, down_tmp: rel_item_id, title, price, detail, nav_first_id, nav_second_id, nav_third_id
    DbValue rel_item_id, title, price, detail, nav_first_id, nav_second_id, nav_third_id;
};
struct RecordRow {    // record: rel_item_id, title, price, url, status, complete
    DbValue rel_item_id, title, price, url, status, complete;
};
struct JxRow {        // pdd_jx, tb_jx: rel_item_id, url, status
    DbValue rel_item_id, url, status;
};

class SQLiteCache {
public:
    explicit SQLiteCache(std::filesystem::path db_file = "cache.db");

    // The creation statements of the seven tables, in set-up order.
    struct TableSpec { const char* name; const char* create_sql; };
    static const std::vector<TableSpec>& table_specs();
    static bool is_known_table(const std::string& name);

    bool table_exists(const std::string& table);
    bool create_table(const std::string& table, const std::string& create_sql);
    Result<std::vector<std::string>> _get_table_columns(const std::string& table);
    // Indexes on rel_item_id of the five tables looked up by it.
    bool create_indexes();

    Result<std::vector<DbRow>> get_table_content(const std::string& table, std::optional<std::int64_t> limit = {});

    std::optional<DbRow> get_user(const std::string& username);
    bool update_user(const DbValue& user_id, const DbValue& username, const DbValue& password, const DbValue& token,
                     std::optional<DbValue> points = {});
    bool update_user_score(const DbValue& user_id, const DbValue& points);
    bool update_user_coin(const DbValue& user_id, const DbValue& diamonds);
    bool minus_user_score(const DbValue& user_id, const DbValue& points);
    bool minus_user_coin(const DbValue& user_id, const DbValue& diamonds);
    bool insert_user(const DbValue& username, const DbValue& password, const DbValue& token, const DbValue& points);

    bool insert_down(const std::vector<DownRow>& rows);
    bool insert_down_tmp(const std::vector<DownRow>& rows);
    // The same rows into down and down_tmp, all or nothing.
    bool insert_down_and_tmp(const std::vector<DownRow>& rows);

    std::int64_t search_record_count(const std::string& table, std::optional<DbValue> status = {});
    std::int64_t search_down_count(const std::string& table);
    bool del_down(const DbValue& row_id);
    bool empty_down();
    bool del_down_tmp(const DbValue& goods_id);
    bool copy_down();

    bool insert_record(const std::vector<RecordRow>& rows);
    // A finished download: its outcome row into record and its down_tmp rows
    // deleted, in one transaction, so that a crash never leaves one without
    // the other.
    bool record_download(const RecordRow& row, const DbValue& goods_id);
    // Finished downloads in one transaction: each outcome row into record and
    // each goods's queue copy out of down_tmp: every row of its goods id, and
    // the row with its row id when the goods id is null (which no goods id
    // matches).
    struct FinishedDownload {
        RecordRow row;
        DbValue goods_id;
        DbValue row_id;
    };
    bool record_downloads(const std::vector<FinishedDownload>& done);
    // Deletes the down rows with these ids in one transaction.
    bool del_down_rows(const std::vector<DbValue>& row_ids);
    Result<std::vector<std::int64_t>> search_record(const std::vector<std::int64_t>& goods_ids);
    std::optional<DbRow> search_record_one(const DbValue& goods_id);
    Result<std::vector<std::int64_t>> search_down_repeat(const std::vector<std::int64_t>& goods_ids);
    Result<std::vector<std::int64_t>> search_down_repeat_tmp(const std::vector<std::int64_t>& goods_ids);

    std::optional<DbRow> get_setting();
    // A folder mode that is not a whole number fails and writes nothing.
    Status update_setting(const DbValue& folder_mode, const std::string& format_config);
    bool insert_setting(const DbValue& folder_mode, const std::string& format_config);

    bool vacuum();
    bool del_cache();

    Result<std::vector<std::int64_t>> search_pdd_jx(const std::vector<std::int64_t>& goods_ids);
    Result<std::vector<DbRow>> get_unparsed_pdd_jx();
    bool insert_pdd_jx(const std::vector<JxRow>& rows);
    bool update_pdd_jx_status(const DbValue& goods_id, const DbValue& status);
    std::int64_t get_unparsed_pdd_jx_count();
    bool clear_unparsed_pdd_jx();

    Result<std::vector<std::int64_t>> search_tb_jx(const std::vector<std::int64_t>& goods_ids);
    Result<std::vector<DbRow>> get_unparsed_tb_jx();
    bool insert_tb_jx(const std::vector<JxRow>& rows);
    bool update_tb_jx_status(const DbValue& goods_id, const DbValue& status);
    std::int64_t get_unparsed_tb_jx_count();
    bool clear_unparsed_tb_jx();
    // For a link import on either link table ("pdd_jx", "tb_jx"): the ids
    // among these whose rows have failed (status 2), and the import written
    // whole: the new rows inserted and the failed rows of `requeue` made
    // pending again, in one transaction.
    Result<std::vector<std::int64_t>> search_failed_links(const std::string& table,
                                                          const std::vector<std::int64_t>& goods_ids);
    bool import_links(const std::string& table, const std::vector<JxRow>& rows,
                      const std::vector<std::int64_t>& requeue);

    // Link-parse charges that the service has not taken yet, one amount per
    // shop ("pdd", "tb") and user, kept in a table of their own that these
    // operations create when missing. A link's stored status and its share of
    // the charge are written in one transaction; a settlement lowers the
    // amount and the local balance together once the service took it.
    static const char* link_charge_create_sql();
    bool record_link_outcome(const std::string& shop, const DbValue& goods_id, const DbValue& status,
                             std::int64_t user_id, std::int64_t amount);
    std::optional<std::int64_t> get_unsettled_charge(const std::string& shop, std::int64_t user_id);
    // The record of this program's moves of the service's balances (table
    // balance_log, created on first use); balance_moves owns what its rows
    // mean and when they are written. One row per move, in the order made.
    struct BalanceRow {
        std::int64_t id = 0;
        std::string kind;                      // "report", "down", "topup", "read"
        std::optional<std::int64_t> change;    // what it changes the balance by when done; none for a top-up
        int state = 0;                         // see balance_moves::State
        std::optional<std::int64_t> before;    // the service's figure read just before it
        std::optional<std::int64_t> after;     // the figure its reply gave (top-up)
        std::int64_t sent_at = 0;              // Unix milliseconds
        std::int64_t limit_ms = 0;             // the service acts on it before sent_at + limit_ms, or never
    };
    struct LinkCharge {
        std::int64_t pending = 0;              // not reported, or certainly not taken
        std::vector<BalanceRow> rows;          // the record of the shop's balance, by id
        std::int64_t in_doubt() const;         // the amount of the reports whose outcome is unknown
    };
    // Fails (nullopt, printed) when a row cannot be read.
    std::optional<LinkCharge> get_link_charge(const std::string& shop, std::int64_t user_id);
    std::optional<std::vector<BalanceRow>> get_balance_rows(const std::string& balance, std::int64_t user_id);
    // A move about to leave, synced to the disk with everything committed
    // before it. A report moves its amount (-change) out of the shop's
    // pending charge; a "下载" writes its queue rows in the same transaction.
    // Its id, or nullopt when nothing may be sent (less pending, a failure).
    std::optional<std::int64_t> begin_balance_move(const std::string& balance, std::int64_t user_id,
                                                   const BalanceRow& row, const std::string& report_shop = {},
                                                   const std::vector<DownRow>* queue = nullptr);
    // A change of the record in one transaction, not synced.
    struct BalanceUpdate {
        std::vector<std::pair<std::int64_t, int>> states;   // row id, new state
        std::vector<std::pair<std::int64_t, std::int64_t>> limits;   // row id, new limit_ms
        std::optional<std::pair<std::int64_t, std::int64_t>> after;  // row id, figure
        std::int64_t lower_local = 0;          // the user row's balance goes down by it
        std::int64_t back_to_pending = 0;      // onto the shop's pending charge
        std::string shop;                      // for back_to_pending
        std::optional<BalanceRow> read;        // a figure read, kept as a row
        std::vector<std::int64_t> drop;        // rows that tell nothing any more
    };
    bool update_balance_record(const std::string& balance, std::int64_t user_id, const BalanceUpdate& update);

    // The runner behind every operation. On a database error it prints
    // "数据库操作出错: " and the library's text, rolls back and yields an error.
    struct QueryResult { std::vector<DbRow> rows; };
    Result<QueryResult> _execute_query(const std::string& sql, const std::vector<DbValue>& params = {},
                                       bool commit = false, bool fetch_one = false, bool fetch_all = false);

    const std::filesystem::path& file() const { return db_file_; }

    // At the program's end: closes the connections of every thread and folds
    // the write-ahead log back, so each database file is whole by itself and
    // its -wal and -shm files are gone. Later operations still work.
    static void close_all_connections();
    // Called after each commit that is synced to the disk, with the database
    // file; empty: none.
    static void set_sync_hook_for_tests(std::function<void(const std::filesystem::path&)> hook);

    // Lowers the host-parameter limit used to split inserts and look-ups, so
    // tests can reach the split with few rows. 0 restores the library's limit.
    static void set_parameter_limit_for_tests(int limit);
    // The page size of database files made from now on, for measuring
    // (bytes, 0 for the default; the program keeps its default).
    static void set_page_size_for_new_files(int bytes);

private:
    // One statement of a batch; the values stay owned by the caller for the call.
    struct Statement { std::string sql; std::vector<const DbValue*> params; };
    // Builds a batch once the connection knows the host-parameter limit.
    using Planner = std::function<std::vector<Statement>(int parameter_limit)>;
    enum class Fetch { none, one, all };
    // Runs the statements on one connection; several run in one transaction,
    // committed once. Rows of all statements are joined in order.
    // synced: the commit reaches the disk (the log is synced) before this
    // returns; otherwise it is committed and may be lost in a power cut.
    Result<QueryResult> _execute_batch(const Planner& plan, bool commit, Fetch fetch, bool synced = false);
    template <class Row>
    static void plan_inserts(std::vector<Statement>& out, const char* table, const char* columns,
                             const std::vector<Row>& rows, int parameter_limit);
    // The same rows into down and down_tmp.
    static void plan_queue(std::vector<Statement>& out, const std::vector<DownRow>& rows, int parameter_limit);
    template <class Row>
    bool insert_rows(const char* table, const char* columns, const std::vector<Row>& rows);
    Result<std::vector<DbRow>> pending_links(const char* table);
    // `condition` is appended to each statement's WHERE clause.
    Result<std::vector<std::int64_t>> lookup_ids(const char* table, const std::vector<std::int64_t>& goods_ids,
                                                 const char* condition = "");
    std::int64_t count_rows(const std::string& sql, const std::vector<DbValue>& params);
    bool write(const std::string& sql, const std::vector<DbValue>& params);

    std::filesystem::path db_file_;
};

// The two late-column migrations of the start-up; they print what they do.
void add_setting_columns_if_not_exist(SQLiteCache& db);
void add_user_columns_if_not_exist(SQLiteCache& db);

/*
 * Keeps key-to-JSON pairs in one SQLite table inside a folder, opening a new connection for each
 * call and closing it when the call returns. open() makes the folder and the kv table. set()
 * writes the value as JSON text with an upsert, and get() parses it back. The protected pair seals
 * a text through protected_value and stores it as a JSON string. Database failures come back as a
 * failed Status or as an absent value.
 */
#include "store/kv_cache.h"

#include <sqlite3.h>

#include <system_error>
#include <vector>

#include "platform/protected_value.h"

namespace {

// Copies the path's UTF-8 bytes into a plain string, the form that sqlite3_open_v2 and the error
// texts take.
std::string utf8(const std::filesystem::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

// One connection per call, like the main store, so an object can be shared
// between threads.
class KvConnection {
public:
    explicit KvConnection(const std::filesystem::path& file) {
        // NOMUTEX: each connection lives only inside one call on one thread, so SQLite's own
        // locking of the handle is not used.
        if (sqlite3_open_v2(utf8(file).c_str(), &db_,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
            // A failed open can still hand back a handle that carries the message. A non-empty
            // error_ makes ok() false, and the destructor still closes that handle.
            error_ = db_ ? sqlite3_errmsg(db_) : "cannot open the cache";
            return;
        }
        // Waits up to five seconds for a lock held by another connection, instead of failing at
        // once with SQLITE_BUSY.
        sqlite3_busy_timeout(db_, 5000);
    }
    ~KvConnection() { if (db_) sqlite3_close_v2(db_); }
    KvConnection(const KvConnection&) = delete;
    KvConnection& operator=(const KvConnection&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    // Runs one statement with text parameters; the first column of the first
    // row, if any, lands in *out.
    bool run(const char* sql, const std::vector<std::string>& params, std::optional<std::string>* out = nullptr) {
        if (!ok()) return false;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) return fail(stmt);
        // SQLITE_STATIC is enough because params outlives the statement, which is finalized before
        // run() returns.
        for (std::size_t i = 0; i < params.size(); ++i)
            if (sqlite3_bind_text64(stmt, static_cast<int>(i + 1), params[i].data(), params[i].size(), SQLITE_STATIC,
                                    SQLITE_UTF8) != SQLITE_OK)
                return fail(stmt);
        const int rc = sqlite3_step(stmt);
        // Only the first row is stepped. A NULL first column leaves *out unset, and get() then
        // treats the key as absent.
        if (rc == SQLITE_ROW && out) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            if (text) *out = std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
        } else if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            return fail(stmt);
        }
        sqlite3_finalize(stmt);
        return true;
    }

private:
    // Takes the message before finalizing. Once error_ is set, every later run() on this
    // connection returns false at once.
    bool fail(sqlite3_stmt* stmt) {
        error_ = sqlite3_errmsg(db_);
        sqlite3_finalize(stmt);
        return false;
    }
    sqlite3* db_ = nullptr;
    std::string error_;
};

}  // namespace

Result<KvCache> KvCache::open(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // Errors are collected in ec and judged only by whether a directory exists afterwards. An
    // existing folder passes; a file with that name fails.
    if (!std::filesystem::is_directory(folder, ec))
        return Result<KvCache>::fail("cannot make the cache folder " + utf8(folder));
    KvCache cache(folder);
    // A short-lived connection creates the file and the table; the cache object itself holds only
    // the folder.
    KvConnection c(cache.db_file());
    if (!c.run("CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, value TEXT NOT NULL)", {}))
        return Result<KvCache>::fail(c.error());
    return cache;
}

Status KvCache::set(const std::string& key, const nlohmann::ordered_json& value) {
    // Broken UTF-8 in a value is replaced rather than thrown on.
    const std::string text = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    KvConnection c(db_file());
    if (!c.run("INSERT INTO kv (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
               {key, text}))
        return Status::fail(c.error());
    return {};
}

std::optional<nlohmann::ordered_json> KvCache::get(const std::string& key) const {
    KvConnection c(db_file());
    std::optional<std::string> text;
    // A failed query and a missing key both give nullopt, so the caller cannot tell them apart.
    if (!c.run("SELECT value FROM kv WHERE key = ?", {key}, &text) || !text) return std::nullopt;
    // Parsing without exceptions: stored text that is not JSON gives a discarded value, which is
    // returned as absent.
    auto value = nlohmann::ordered_json::parse(*text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

Status KvCache::set_protected(const std::string& key, const std::string& plain) {
    auto sealed = protected_value::protect(plain);
    // protect yields nothing when it finds no key, and the message names the folder it looked in.
    if (!sealed) return Status::fail("the value cannot be protected: no key in " + utf8(protected_value::key_folder()));
    return set(key, *sealed);
}

std::optional<std::string> KvCache::get_protected(const std::string& key) const {
    auto value = get(key);
    // A stored value that is not a JSON string, such as one written through set() directly, counts
    // as absent.
    if (!value || !value->is_string()) return std::nullopt;
    return protected_value::unprotect(value->get_ref<const std::string&>());
}

#include "store/sqlite_connection.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

namespace sqlite_store {

namespace fs = std::filesystem;

namespace {

std::atomic<int> g_page_size{kDefaultPageSize};

// One idle connection per database file, kept for the life of the process.
// While it is open, closing another connection is never the last close of
// the file, so SQLite does not copy the whole write-ahead log back into the
// database (and wait for the disk) whenever a thread's connection closes; it
// does so in the background of later commits once the log has grown. Its
// being there also marks a file this process has set up.
std::mutex& kept_mutex() {
    static std::mutex mu;
    return mu;
}
std::map<std::u8string, sqlite3*>& kept_files() {
    static auto* kept = new std::map<std::u8string, sqlite3*>;   // never closed
    return *kept;
}

bool has_moved(sqlite3* db) {
    int moved = 0;
    return sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
}

// True when this process has set the file up and the kept connection still
// looks at it (a file removed and made anew is set up again).
bool is_set_up(const std::u8string& path) {
    std::lock_guard lock(kept_mutex());
    auto it = kept_files().find(path);
    if (it == kept_files().end()) return false;
    if (!has_moved(it->second)) return true;
    sqlite3_close_v2(it->second);
    kept_files().erase(it);
    return false;
}

void keep_file_open(const std::u8string& path) {
    std::lock_guard lock(kept_mutex());
    if (kept_files().count(path)) return;
    sqlite3* db = nullptr;
    // SQLite opens files lazily: one read makes the connection join the log.
    if (sqlite3_open_v2(reinterpret_cast<const char*>(path.c_str()), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) == SQLITE_OK &&
        sqlite3_exec(db, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) == SQLITE_OK) {
        kept_files()[path] = db;
    } else if (db) {
        sqlite3_close_v2(db);
    }
}

// Waits up to 5 seconds for a lock held by another connection. SQLite's own
// timed wait sleeps in steps of up to 100 ms; writers on several threads take
// turns at the lock, so short steps matter.
int wait_for_lock(void*, int attempt) {
    using namespace std::chrono;
    constexpr auto kLimit = seconds(5);
    const auto step = attempt < 100 ? microseconds(50) : milliseconds(2);
    // attempts 0..99 take 5 ms in all; then 2 ms a try up to the limit
    const auto waited = attempt < 100 ? microseconds(50) * attempt
                                      : milliseconds(5) + milliseconds(2) * (attempt - 100);
    if (waited >= kLimit) return 0;
    std::this_thread::sleep_for(step);
    return 1;
}

// More statement texts than this (multi-row inserts differ by their row
// count) and the cache starts over.
constexpr std::size_t kMaxStatements = 64;

using ThreadConnections = std::map<std::u8string, std::unique_ptr<Connection>>;
ThreadConnections& thread_connections() {
    thread_local ThreadConnections connections;   // closed when the thread ends
    return connections;
}

}  // namespace

Connection::Connection(sqlite3* db, fs::path file) : db_(db), file_(std::move(file)) {}

Connection::~Connection() {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
}

sqlite3_stmt* Connection::statement(const std::string& sql, const char** tail, bool* fresh) {
    *fresh = false;
    *tail = nullptr;
    if (auto it = statements_.find(sql); it != statements_.end()) return it->second;
    if (statements_.size() >= kMaxStatements) {
        for (auto& [text, stmt] : statements_) sqlite3_finalize(stmt);
        statements_.clear();
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size() + 1), SQLITE_PREPARE_PERSISTENT, &stmt,
                           tail) != SQLITE_OK)
        return nullptr;
    *fresh = true;
    // An empty text gives no statement; nothing to keep then.
    if (stmt) statements_.emplace(sql, stmt);
    return stmt;
}

Connection::Stamp Connection::stamp() const {
    std::error_code ec;
    Stamp s;
    s.size = fs::file_size(file_, ec);
    if (ec) return s;
    s.written = fs::last_write_time(file_, ec);
    s.exists = !ec;
    return s;
}

bool Connection::still_current() const {
    return stamp() == seen_ && !has_moved(db_);
}

void Connection::note_file() { seen_ = stamp(); }

Connection* thread_connection(const fs::path& file, std::string& error) {
    const std::u8string path = file.u8string();
    auto& connections = thread_connections();
    if (auto it = connections.find(path); it != connections.end()) {
        if (it->second->still_current()) return it->second.get();
        connections.erase(it);
    }

    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(reinterpret_cast<const char*>(path.c_str()), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    auto conn = std::make_unique<Connection>(db, file);   // closes db on every way out
    if (rc != SQLITE_OK) {
        error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        return nullptr;
    }
    sqlite3_busy_handler(db, wait_for_lock, nullptr);
    auto exec = [&](const std::string& sql) {
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return true;
        error = sqlite3_errmsg(db);
        return false;
    };
    // The page size must come before WAL mode and does nothing to an existing
    // file. WAL lets readers run beside a writer and is kept in the file, so
    // only the first connection of the process sets it; NORMAL is durable
    // enough there and spares an fsync per commit.
    const bool set_up = is_set_up(path);
    if (!set_up && (!exec("PRAGMA page_size=" + std::to_string(g_page_size.load())) ||
                    !exec("PRAGMA journal_mode=WAL")))
        return nullptr;
    if (!exec("PRAGMA synchronous=NORMAL")) return nullptr;
    if (!set_up) keep_file_open(path);
    conn->note_file();
    return connections.emplace(path, std::move(conn)).first->second.get();
}

void drop_thread_connection(const fs::path& file) {
    thread_connections().erase(file.u8string());
}

void set_new_file_page_size(int bytes) { g_page_size = bytes > 0 ? bytes : kDefaultPageSize; }

}  // namespace sqlite_store

#include "store/sqlite_connection.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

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

// Every open connection of every thread, for the program's end. Once that
// has come (closed), connections are neither kept nor listed.
struct Registry {
    std::mutex mu;
    bool closed = false;
    std::vector<std::weak_ptr<Connection>> open;
};
Registry& registry() {
    static auto* r = new Registry;   // never destroyed: threads may outlive main
    return *r;
}

// Lists the connection unless the program's end has come; false then.
bool enlist(const std::shared_ptr<Connection>& conn) {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    if (r.closed) return false;
    std::erase_if(r.open, [](const std::weak_ptr<Connection>& w) { return w.expired(); });
    r.open.push_back(conn);
    return true;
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
    {
        std::lock_guard closing(registry().mu);
        if (registry().closed) return;
    }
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

using ThreadConnections = std::map<std::u8string, std::shared_ptr<Connection>>;
ThreadConnections& thread_connections() {
    thread_local ThreadConnections connections;   // closed when the thread ends
    return connections;
}


}  // namespace

Connection::Connection(sqlite3* db, fs::path file) : db_(db), file_(std::move(file)) {}

Connection::~Connection() { close(); }

void Connection::close() {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    statements_.clear();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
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

Lease::Lease(std::shared_ptr<Connection> conn, std::unique_lock<std::mutex> lock, fs::path file)
    : conn_(std::move(conn)), lock_(std::move(lock)), file_(std::move(file)) {}

Lease::~Lease() {
    if (lock_.owns_lock()) lock_.unlock();
}

void Lease::drop() {
    if (!conn_) return;
    conn_->close();
    lock_.unlock();
    thread_connections().erase(file_.u8string());
    conn_.reset();
}

Lease thread_connection(const fs::path& file, std::string& error) {
    const std::u8string path = file.u8string();
    auto& connections = thread_connections();
    if (auto it = connections.find(path); it != connections.end()) {
        std::shared_ptr<Connection> kept = it->second;
        std::unique_lock lock(kept->in_use());
        // Closed by the program's end, or the file changed under it.
        if (kept->db() && kept->still_current()) return Lease(std::move(kept), std::move(lock), file);
        lock.unlock();
        connections.erase(it);
    }

    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(reinterpret_cast<const char*>(path.c_str()), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    auto conn = std::make_shared<Connection>(db, file);   // closes db on every way out
    if (rc != SQLITE_OK) {
        error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        return {};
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
        return {};
    if (!exec("PRAGMA synchronous=NORMAL")) return {};
    if (!set_up) keep_file_open(path);
    conn->note_file();
    // In use before it is listed, so the program's end waits for this
    // operation. After the end it serves this one operation only.
    std::unique_lock lock(conn->in_use());
    if (enlist(conn)) connections.emplace(path, conn);
    return Lease(std::move(conn), std::move(lock), file);
}

void close_all() {
    std::vector<std::shared_ptr<Connection>> open;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mu);
        r.closed = true;
        for (auto& w : r.open)
            if (auto c = w.lock()) open.push_back(std::move(c));
        r.open.clear();
    }
    for (auto& c : open) {
        std::lock_guard lock(c->in_use());
        c->close();
    }
    // The kept connections are the last ones on their files: the checkpoint
    // copies the whole log into the file and empties it, and the last close
    // removes the log and its index.
    std::lock_guard lock(kept_mutex());
    for (auto& [path, db] : kept_files()) {
        sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
        sqlite3_close_v2(db);
    }
    kept_files().clear();
}

void set_new_file_page_size(int bytes) { g_page_size = bytes > 0 ? bytes : kDefaultPageSize; }

}  // namespace sqlite_store

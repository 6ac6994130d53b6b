#pragma once
// Connections of the store, one per thread and database file, kept between
// operations with their prepared statements. Opening a connection reads the
// schema and sets the file up; at thousands of operations a second that cost
// more than the statements themselves. Only SQLiteCache uses this.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace sqlite_store {

class Connection {
public:
    Connection(sqlite3* db, std::filesystem::path file);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* db() const { return db_; }
    // Held while an operation runs on the connection, so the program's end
    // never closes it half way through.
    std::mutex& in_use() { return in_use_; }
    // Finalizes the statements and closes the connection (in_use held).
    void close();

    // The statement for the text, prepared once per connection. fresh: it was
    // prepared just now (so the caller checks what it holds). nullptr after a
    // failure, with the library's error left on the connection.
    sqlite3_stmt* statement(const std::string& sql, const char** tail, bool* fresh);

    // False when the file was replaced, removed or changed by someone else
    // since this connection last used it; the connection is then dropped.
    bool still_current() const;
    // Remembers the file as this connection leaves it.
    void note_file();

private:
    struct Stamp {
        bool exists = false;
        std::uintmax_t size = 0;
        std::filesystem::file_time_type written{};
        bool operator==(const Stamp&) const = default;
    };
    Stamp stamp() const;

    sqlite3* db_;
    std::filesystem::path file_;
    Stamp seen_;
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
    std::mutex in_use_;
};

// The calling thread's connection for one operation, in use until the lease
// ends.
class Lease {
public:
    Lease() = default;
    Lease(std::shared_ptr<Connection> conn, std::unique_lock<std::mutex> lock, std::filesystem::path file);
    ~Lease();
    Lease(Lease&&) = default;
    Lease& operator=(Lease&&) = delete;

    explicit operator bool() const { return conn_ != nullptr; }
    Connection* operator->() const { return conn_.get(); }
    // Closes the connection (after an error, so the next operation starts
    // from a fresh one).
    void drop();

private:
    // In this order, so the lock ends before the connection may.
    std::shared_ptr<Connection> conn_;
    std::unique_lock<std::mutex> lock_;
    std::filesystem::path file_;
};

// The calling thread's connection to the file, opened and set up when there
// is none or the kept one is no longer current. Empty on failure, with the
// error text in error.
Lease thread_connection(const std::filesystem::path& file, std::string& error);

// At the program's end: waits for running operations, closes every
// connection of every thread and folds the write-ahead log back into each
// database file, so the file alone holds everything and no log is left.
// Operations after this still work, each on a connection of its own that is
// closed when it ends.
void close_all();

// Page size given to database files made from now on (bytes, a power of two
// from 512 to 65536; 0 for the default). For measuring; the program keeps
// the default.
void set_new_file_page_size(int bytes);
inline constexpr int kDefaultPageSize = 16384;

}  // namespace sqlite_store

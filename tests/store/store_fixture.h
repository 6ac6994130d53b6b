#pragma once
// A fresh database file per test, set up as the start-up sets it up.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/sqlite_cache.h"
#include "support/temp_dir.h"

// Compaction, the seven tables, both migrations and the indexes.
void run_schema_setup(SQLiteCache& db);

// How often a line starting with the store's error prefix was printed.
int error_lines(const std::string& printed);

// A down row whose fields follow from n, so tests can tell rows apart.
DownRow down_row(std::int64_t n, const std::string& title = "goods");

// The first column of a query's rows, the file opened read-only by a
// connection of its own (as another program would); on failure SQLite's
// error text alone.
std::vector<std::string> read_alone(const std::filesystem::path& file, const char* sql);
// The row count of a table read that way; -1 when it cannot be read.
int count_alone(const std::filesystem::path& file, const std::string& table);

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Runs a statement the operations do not offer (triggers, drops), quietly.
    void raw(const std::string& sql);

    TempDir dir;
    SQLiteCache db{dir / "cache.db"};
};

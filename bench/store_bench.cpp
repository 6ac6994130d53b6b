// The two store paths on the hot path of queueing: writing a queued batch of
// 500 goods into down and down_tmp, and looking 500 goods ids up in record.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "store/sqlite_cache.h"

namespace fs = std::filesystem;

namespace {

class BenchFolder {
public:
    BenchFolder() : path_(fs::temp_directory_path() / ("catalogdesk-bench-" + std::to_string(std::random_device{}()))) {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~BenchFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
    fs::path operator/(const char* name) const { return path_ / name; }

private:
    fs::path path_;
};

void set_up_schema(SQLiteCache& db) {
    for (const auto& t : SQLiteCache::table_specs()) db.create_table(t.name, t.create_sql);
    db.create_indexes();
}

// Goods records are packed as Base64-like text of a few kilobytes.
std::string detail_text(std::mt19937_64& rng) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::uniform_int_distribution<std::size_t> size(2048, 8192), pick(0, 63);
    std::string text(size(rng), '\0');
    for (char& c : text) c = alphabet[pick(rng)];
    return text;
}

void BM_InsertDownAndTmp(benchmark::State& state) {
    BenchFolder folder;
    SQLiteCache db(folder / "cache.db");
    set_up_schema(db);
    std::mt19937_64 rng(42);
    std::vector<DownRow> rows;
    for (std::int64_t i = 0; i < 500; ++i)
        rows.push_back({700000000000 + i, "商品标题 " + std::to_string(i), std::to_string(1990 + i), detail_text(rng),
                        i % 20, i % 200, i % 2000});
    int batches = 0;
    for (auto _ : state) {
        if (!db.insert_down_and_tmp(rows)) state.SkipWithError("insert failed");
        // Keep the file near the size of a real queue.
        if (++batches % 10 == 0) {
            state.PauseTiming();
            db.empty_down();
            db._execute_query("DELETE FROM down_tmp", {}, true);
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * 500);
}

void BM_SearchRecord(benchmark::State& state) {
    BenchFolder folder;
    SQLiteCache db(folder / "cache.db");
    set_up_schema(db);
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<std::int64_t> goods(1, 1000000);
    std::vector<std::int64_t> stored;
    std::vector<RecordRow> records(100000);
    for (std::size_t i = 0; i < records.size(); ++i) {
        stored.push_back(goods(rng));
        RecordRow& r = records[i];
        r.rel_item_id = stored.back();
        r.title = std::string();
        r.price = std::string("0");
        r.url = std::string("/home/u/下载");
        r.status = std::string(i % 10 ? "成功" : "失败");
        r.complete = std::string("已完成");
    }
    if (!db.insert_record(records)) state.SkipWithError("fill failed");
    // Half of the ids are in the table, half are not.
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < 500; ++i) ids.push_back(i % 2 ? stored[i * 150] : goods(rng));
    for (auto _ : state) {
        auto found = db.search_record(ids);
        if (!found.ok()) state.SkipWithError("lookup failed");
        benchmark::DoNotOptimize(found);
    }
}

}  // namespace

BENCHMARK(BM_InsertDownAndTmp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchRecord)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();

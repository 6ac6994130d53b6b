// The two store paths on the hot path of queueing: writing a queued batch of
// 500 goods into down and down_tmp, and looking 500 goods ids up in record.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/realistic_records.h"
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

// A queueing page of 500 realistic goods.
const std::vector<DownRow>& page_rows() {
    static const std::vector<DownRow> rows = [] {
        std::vector<DownRow> out;
        for (const auto& r : realistic::make_records(500, 42))
            out.push_back({r.goods_id, r.title, r.price, r.packed, r.nav[0], r.nav[1], r.nav[2]});
        return out;
    }();
    return rows;
}

void insert_down_and_tmp_rounds(benchmark::State& state) {
    BenchFolder folder;
    SQLiteCache db(folder / "cache.db");
    set_up_schema(db);
    const std::vector<DownRow>& rows = page_rows();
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

void BM_InsertDownAndTmp(benchmark::State& state) {
    SQLiteCache::set_page_size_for_new_files(0);   // the program's own
    insert_down_and_tmp_rounds(state);
}

void BM_SearchRecord(benchmark::State& state) {
    SQLiteCache::set_page_size_for_new_files(0);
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

// Runs the download writes of a queued page of 500 goods per round, on a new
// file with the given page size (0: the program's own).
template <class Writes>
void download_write_rounds(benchmark::State& state, int page_size, Writes writes) {
    SQLiteCache::set_page_size_for_new_files(page_size);
    BenchFolder folder;
    SQLiteCache db(folder / "cache.db");
    set_up_schema(db);
    for (auto _ : state) {
        state.PauseTiming();
        db.insert_down_and_tmp(page_rows());
        auto down = db.get_table_content("down");
        state.ResumeTiming();
        writes(db, *down);
    }
    state.SetItemsProcessed(state.iterations() * 500);
}

RecordRow success(const DbRow& row) {
    return {row[1], row[2], row[3], std::string("/tmp/download/默认"), std::string("成功"), std::string("已完成")};
}

// The download list's writes for each finished goods, one goods at a time:
// its down row deleted, its outcome row written and its down_tmp rows deleted.
void BM_DownloadWritesEach(benchmark::State& state) {
    download_write_rounds(state, 0, [](SQLiteCache& db, const std::vector<DbRow>& down) {
        for (const DbRow& row : down) {
            db.del_down(row[0]);
            db.record_download(success(row), row[1]);
        }
    });
}

// The same writes as the download list makes them: the down rows deleted and
// the finished goods written in groups of 100, one transaction each. The
// argument is the page size of the new file.
void BM_DownloadWritesGrouped(benchmark::State& state) {
    download_write_rounds(state, static_cast<int>(state.range(0)), [](SQLiteCache& db, const std::vector<DbRow>& down) {
        for (std::size_t start = 0; start < down.size(); start += 100) {
            std::vector<DbValue> ids;
            std::vector<SQLiteCache::FinishedDownload> done;
            for (std::size_t i = start; i < std::min(down.size(), start + 100); ++i) {
                ids.push_back(down[i][0]);
                done.push_back({success(down[i]), down[i][1], down[i][0]});
            }
            db.del_down_rows(ids);
            db.record_downloads(done);
        }
    });
}

// Queue write of 500 realistic goods by page size.
void BM_InsertDownAndTmpPageSize(benchmark::State& state) {
    SQLiteCache::set_page_size_for_new_files(static_cast<int>(state.range(0)));
    insert_down_and_tmp_rounds(state);
}

}  // namespace

BENCHMARK(BM_DownloadWritesGrouped)->Arg(4096)->Arg(16384)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertDownAndTmpPageSize)->Arg(4096)->Arg(16384)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadWritesEach)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertDownAndTmp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchRecord)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();

// The Kuaishou helper's hot paths: preparing a listing picture (download from
// a local server, cut to the square, JPEG) and packing goods records.
#include <benchmark/benchmark.h>

#include <cassert>
#include <filesystem>
#include <string>
#include <vector>

#include "kuaishou/helper.h"
#include "sample_data.h"
#include "test_server.h"

#include <Magick++.h>

namespace {

namespace fs = std::filesystem;

// A 1200 x 1600 photo-like JPEG (fractal plasma), as a seller's picture comes.
std::string photo_jpeg() {
    Magick::InitializeMagick(nullptr);
    Magick::Image image;
    image.size("1200x1600");
    image.read("plasma:fractal");
    image.magick("JPEG");
    image.quality(85);
    Magick::Blob blob;
    image.write(&blob);
    return std::string(static_cast<const char*>(blob.data()), blob.length());
}

void BM_ListingPicture1200x1600(benchmark::State& state) {
    const std::string jpeg = photo_jpeg();
    TestServer server;
    server.server().Get("/photo.jpg", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(jpeg, "image/jpeg");
    });
    server.start();
    const fs::path work = fs::temp_directory_path() / ("helper_bench_" + std::to_string(::getpid()));
    fs::create_directories(work);
    const fs::path old = fs::current_path();
    fs::current_path(work);
    Helper helper;
    const std::string url = server.base() + "photo.jpg";
    for (auto _ : state) {
        const std::string path = helper.img_rar(url, 1);
        if (path == "-1") {
            state.SkipWithError("the picture was not prepared");
            break;
        }
        state.PauseTiming();
        fs::remove(path);
        state.ResumeTiming();
    }
    state.counters["jpeg_kb"] = static_cast<double>(jpeg.size()) / 1000.0;
    fs::current_path(old);
    fs::remove_all(work);
}
BENCHMARK(BM_ListingPicture1200x1600)->Unit(benchmark::kMillisecond)->Repetitions(10)->UseRealTime();

// 1,000 records of the stand-in's catalogue (its 560 sample goods, in turn).
void BM_PackRecords1000(benchmark::State& state) {
    const auto sample = standin::build_sample_data("http://127.0.0.1:1/");
    std::vector<ordered_json> records;
    std::size_t json_bytes = 0;
    for (std::size_t i = 0; i < 1000; ++i) {
        records.push_back(sample.goods[i % sample.goods.size()].record);
        json_bytes += records.back().dump().size();
    }
    Helper helper;
    for (auto _ : state) {
        std::size_t packed = 0;
        for (const auto& record : records) packed += helper.detail_gzip(record).size();
        benchmark::DoNotOptimize(packed);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(records.size()));
    state.counters["json_kb_mean"] = static_cast<double>(json_bytes) / 1000.0 / 1000.0;
}
BENCHMARK(BM_PackRecords1000)->Unit(benchmark::kMillisecond)->Repetitions(10);

}  // namespace

BENCHMARK_MAIN();

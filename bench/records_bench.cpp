// A catalogue page of 500 goods: every packed record unpacked and its first
// picture looked up, as the search worker does before the grid is built.
#include <benchmark/benchmark.h>

#include "catalog/catalog_query.h"

#include <string>
#include <vector>

#include "bench/realistic_records.h"
#include "common/codec.h"
#include "common/json_text.h"
#include "records/goods_record.h"
#include "records/record_text.h"

namespace {

struct Reply {
    std::vector<std::string> details;   // packed
    realistic::SizeSpread sizes;        // of the JSON texts
};

// A page of 500 realistic records of all four shapes.
const Reply& reply() {
    static const Reply r = [] {
        const auto records = realistic::make_records(500, 20240501);
        Reply out;
        for (const auto& record : records) out.details.push_back(record.packed);
        out.sizes = realistic::json_sizes(records);
        return out;
    }();
    return r;
}

void BM_UnpackAndFirstPicture(benchmark::State& state) {
    const auto& details = reply().details;
    for (auto _ : state) {
        std::size_t found = 0;
        for (const auto& packed : details) {
            auto record = goods_record::unpack_detail(packed);
            if (record && goods_record::first_picture(*record)) ++found;
        }
        if (found != details.size()) state.SkipWithError("a record did not unpack");
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(details.size()));
    const auto& sizes = reply().sizes;
    state.counters["json_kb_min"] = static_cast<double>(sizes.min) / 1000.0;
    state.counters["json_kb_median"] = static_cast<double>(sizes.median) / 1000.0;
    state.counters["json_kb_max"] = static_cast<double>(sizes.max) / 1000.0;
}
BENCHMARK(BM_UnpackAndFirstPicture)->Unit(benchmark::kMillisecond)->Repetitions(15);

// What the catalogue's search worker runs on a reply: the same unpacking,
// shared out over the cores.
void BM_CatalogueLoadData(benchmark::State& state) {
    std::vector<nlohmann::ordered_json> goods;
    for (const auto& packed : reply().details) goods.push_back({{"relItemId", 1}, {"detail", packed}});
    for (auto _ : state) {
        auto items = load_data(goods, "placeholder");
        benchmark::DoNotOptimize(items);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(goods.size()));
}
BENCHMARK(BM_CatalogueLoadData)->Unit(benchmark::kMillisecond)->Repetitions(15)->UseRealTime();

// The steps of unpacking one at a time over the same page, and the goods-file
// text of each record: where the time of a page goes.
void BM_UnpackSteps(benchmark::State& state) {
    const auto& details = reply().details;
    std::vector<std::string> bytes, raw, text;
    std::vector<ordered_json> values;
    for (const auto& d : details) {
        bytes.push_back(*codec::base64_decode(d));
        raw.push_back(*codec::gzip_decompress(bytes.back()));
        text.push_back(record_text::decode_gb2312(raw.back()));
        values.push_back(*record_text::parse(text.back()));
    }
    const auto step = state.range(0);
    for (auto _ : state) {
        std::size_t total = 0;
        for (std::size_t i = 0; i < details.size(); ++i) {
            switch (step) {
                case 0: total += codec::base64_decode(details[i])->size(); break;
                case 1: total += codec::gzip_decompress(bytes[i])->size(); break;
                case 2: total += record_text::decode_gb2312(raw[i]).size(); break;
                case 3: total += record_text::parse(text[i])->size(); break;
                default: total += json_text::pretty(values[i]).size(); break;
            }
        }
        benchmark::DoNotOptimize(total);
    }
    static const char* const names[] = {"base64", "inflate", "gb2312", "parse", "goods_file_text"};
    state.SetLabel(names[step]);
}
BENCHMARK(BM_UnpackSteps)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();

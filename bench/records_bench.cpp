// A catalogue page of 500 goods: every packed record unpacked and its first
// picture looked up, as the search worker does before the grid is built.
#include <benchmark/benchmark.h>

#include "catalog/catalog_query.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "common/charsets.h"
#include "common/codec.h"
#include "records/goods_record.h"
#include "common/json_text.h"

namespace {

// Common characters of goods titles and descriptions, all in GB2312.
const std::u32string kHanzi =
    U"连衣裙女装夏季新款韩版宽松显瘦中长款碎花雪纺裙子男士休闲裤运动鞋春秋透气百搭潮流"
    U"纯棉短袖衬衫外套加绒加厚保暖牛仔裤高腰直筒阔腿黑色白色红色蓝色灰色尺码包邮正品"
    U"家用厨房收纳盒大容量客厅卧室简约现代实木书架儿童玩具益智手机壳充电器数据线耳机";

std::string hanzi(std::mt19937_64& rng, int count) {
    std::string out;
    std::uniform_int_distribution<std::size_t> pick(0, kHanzi.size() - 1);
    for (int i = 0; i < count; ++i) charsets::append_utf8(out, kHanzi[pick(rng)]);
    return out;
}

std::string picture_url(std::mt19937_64& rng) {
    return "https://img.pddpic.com/mms-material-img/2024-05-" + std::to_string(rng() % 28 + 1) + "/" +
           std::to_string(rng()) + ".jpeg";
}

// A shape-1 record (the kind the service mostly holds) of about target bytes.
ordered_json make_record(std::mt19937_64& rng, std::size_t target) {
    ordered_json goods = ordered_json::object();
    goods["serverTime"] = std::to_string(1700000000 + rng() % 10000000);
    goods["catID"] = std::to_string(rng() % 30000);
    goods["goodsID"] = std::to_string(100000000000 + rng() % 900000000000);
    goods["goodsName"] = hanzi(rng, 30);
    goods["goodsDesc"] = hanzi(rng, 60);
    goods["minGroupPrice"] = static_cast<double>(rng() % 100000) / 100.0;
    goods["sideSalesTip"] = "已拼" + std::to_string(rng() % 10000) + "件";
    goods["topGallery"] = ordered_json::array();
    for (int i = 0; i < 8; ++i)
        goods["topGallery"].push_back({{"id", rng() % 1000000}, {"url", picture_url(rng)}, {"type", i == 7 ? 6 : 1}});
    goods["detailGallery"] = ordered_json::array();
    goods["skus"] = ordered_json::array();
    goods["goodsProperty"] = ordered_json::array();
    ordered_json record = {{"store", {{"isPre", "0"}, {"initDataObj", {{"goods", goods}}}}}};
    auto& g = record["store"]["initDataObj"]["goods"];
    for (int round = 0; record.dump().size() < target; ++round) {
        g["detailGallery"].push_back({{"url", picture_url(rng)}, {"width", 750}, {"height", 1000 + rng() % 500}});
        g["skus"].push_back({{"skuId", rng() % 100000000000},
                             {"specs", {{{"spec_key", "颜色"}, {"spec_value", hanzi(rng, 3)}},
                                        {{"spec_key", "尺码"}, {"spec_value", "XL"}}}},
                             {"normalPrice", rng() % 50000},
                             {"quantity", rng() % 1000},
                             {"thumbUrl", picture_url(rng)}});
        if (round % 2 == 0) g["goodsProperty"].push_back({{"key", hanzi(rng, 4)}, {"values", {hanzi(rng, 12)}}});
    }
    return record;
}

struct Reply {
    std::vector<std::string> details;   // packed
    std::vector<std::size_t> json_sizes;   // UTF-8 bytes, sorted
};

// 500 packed records, a few KB to 30 KB of JSON each, about 8 KB in the middle.
const Reply& reply() {
    static const Reply r = [] {
        Reply out;
        std::mt19937_64 rng(20240501);
        std::lognormal_distribution<double> size(std::log(8000.0), 0.6);
        for (int i = 0; i < 500; ++i) {
            const auto target = static_cast<std::size_t>(std::clamp(size(rng), 2500.0, 30000.0));
            const std::string text = make_record(rng, target).dump();
            out.json_sizes.push_back(text.size());
            out.details.push_back(codec::base64_encode(codec::gzip_compress(charsets::encode_gb2312(text).value())));
        }
        std::sort(out.json_sizes.begin(), out.json_sizes.end());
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
    const auto& sizes = reply().json_sizes;
    state.counters["json_kb_min"] = static_cast<double>(sizes.front()) / 1000.0;
    state.counters["json_kb_median"] = static_cast<double>(sizes[sizes.size() / 2]) / 1000.0;
    state.counters["json_kb_max"] = static_cast<double>(sizes.back()) / 1000.0;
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

}  // namespace

BENCHMARK_MAIN();

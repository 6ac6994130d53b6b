#include "workbook_records.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "common/json_text.h"

namespace workbook_bench {

namespace {

using json = nlohmann::ordered_json;

const char* const kWords[] = {"夏季", "新款", "连衣裙", "纯棉", "宽松", "显瘦", "百搭", "韩版", "加厚", "保暖",
                              "学生", "女装", "男士", "休闲", "运动", "套装", "ins", "潮流", "透气", "防滑"};
const char* const kColours[] = {"黑色", "白色", "红色", "蓝色", "粉色", "灰色", "杏色", "绿色"};
const char* const kSizes[] = {"S", "M", "L", "XL", "2XL", "3XL"};

class Maker {
public:
    explicit Maker(std::uint32_t seed) : rng_(seed) {}

    std::string words(int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += kWords[pick(std::size(kWords))];
        return out;
    }
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    std::int64_t between(std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng_);
    }
    std::string picture() { return "https://img.pddpic.com/mms-material-img/2023-11-08/" + std::to_string(between(1, 1 << 30)) + ".jpeg"; }

    json sku(std::int64_t goods_id, int i) {
        return {{"skuId", goods_id * 100 + i},
                {"price", between(500, 30000)},
                {"normalPrice", between(30000, 60000)},
                {"quantity", between(0, 9999)},
                {"thumbUrl", picture()},
                {"specs", json::array({{{"spec_key", "颜色"}, {"spec_value", kColours[pick(std::size(kColours))]}},
                                       {{"spec_key", "尺码"}, {"spec_value", kSizes[pick(std::size(kSizes))]}}})},
                {"isOnSale", true}};
    }
    json review() {
        return {{"name", "用户" + std::to_string(between(1000, 9999))},
                {"time", between(1600000000, 1700000000)},
                {"comment", "质量很好，" + words(static_cast<int>(between(3, 12))) + "，物流很快，好评！"},
                {"specs", std::string(kColours[pick(std::size(kColours))]) + " " + kSizes[pick(std::size(kSizes))]},
                {"pictures", json::array({picture()})}};
    }

    // A store record (shapes 1 and 2) or a flat goods record (shape 4).
    json record(std::int64_t goods_id, std::size_t target_bytes) {
        const bool flat = pick(10) == 0;
        json gallery = json::array();
        for (int i = 0, n = static_cast<int>(between(3, 10)); i < n; ++i)
            gallery.push_back({{"url", picture()}, {"type", i == 0 ? 1 : 2}, {"width", 800}, {"height", 800}});
        json property = json::array({{{"key", "品牌"}, {"values", json::array({words(1)})}},
                                     {{"key", "材质"}, {"values", json::array({"棉", "涤纶"})}},
                                     {{"key", "风格"}, {"values", json::array({words(2)})}}});
        json promise = json::array();
        for (const int id : {12, 5, 3, 98}) {
            if (pick(2)) promise.push_back({{"id", id}, {"type", "服务"}, {"desc", words(4)}, {"detailHidden", false}});
        }
        const std::string title = words(static_cast<int>(between(4, 10)));
        const std::string tip = pick(3) ? "已拼" + std::to_string(between(1, 99)) + "." + std::to_string(between(1, 9)) + "万+件"
                                        : "已抢" + std::to_string(between(1, 9999)) + "件";
        json goods, oak, r;
        if (flat) {
            goods = {{"goods_id", goods_id}, {"goods_name", title}, {"side_sales_tip", tip}, {"cat_id_1", 15},
                     {"cat_id_2", between(16, 20)}, {"cat_id_3", between(100, 200)}, {"cat_id_4", 0},
                     {"goods_property", property}, {"thumb_url", picture()}, {"gallery", gallery},
                     {"image_url", picture()}, {"skus", json::array()}};
            r = {{"goods", goods}, {"price", {{"min_group_price", between(500, 30000)}}},
                 {"server_time", between(1600000000, 1700000000)}, {"service_promise", promise},
                 {"neighbor_group", {{"neighbor_data", {{"combine_group", {{"group_total", between(0, 50)}}}}}}},
                 {"review", {{"review_data", {{"review_num", between(0, 100000)}, {"reviews", json::array()}}}}},
                 {"mall_entrance", {{"mall_data", {{"mall_name", words(2) + "旗舰店"}}}}}};
        } else {
            goods = {{"goodsID", goods_id}, {"goodsName", pick(20) ? json(title) : json()}, {"goodsDesc", words(20)},
                     {"sideSalesTip", tip}, {"minGroupPrice", between(500, 30000)},
                     {"serverTime", between(1600000000, 1700000000)}, {"catID1", 15}, {"catID2", between(16, 20)},
                     {"catID3", between(100, 200)}, {"catID4", 0}, {"goodsProperty", property},
                     {"thumbUrl", picture()}, {"topGallery", gallery}, {"skus", json::array()}};
            oak = {{"servicePromise", promise},
                   {"neighborGroup", {{"neighborData", {{"combineGroup", {{"groupTotal", between(0, 50)}}}}}}},
                   {"review", {{"reviewNum", between(0, 100000)}, {"reviews", json::array()}}}};
            r = {{"store", {{"initDataObj", {{"goods", goods}, {"oakData", oak},
                                             {"mall", {{"mallName", words(2) + "旗舰店"}, {"mallId", between(1, 1 << 30)}}}}}}}};
        }
        // Grow the SKU list and the reviews until the file reaches its size.
        json& skus = flat ? r["goods"]["skus"] : r["store"]["initDataObj"]["goods"]["skus"];
        json& reviews = flat ? r["review"]["review_data"]["reviews"] : r["store"]["initDataObj"]["oakData"]["review"]["reviews"];
        // Each element's lines sit as many levels deep as its list.
        const std::size_t sku_indent = flat ? 12 : 20, review_indent = flat ? 16 : 24;
        std::size_t size = json_text::pretty(r).size();
        for (int i = 0; size < target_bytes; ++i) {
            const bool is_review = i % 2 == 1;
            json item = is_review ? review() : sku(goods_id, i);
            const std::string text = json_text::pretty(item);
            const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
            size += text.size() + lines * (is_review ? review_indent : sku_indent) + 2;
            (is_review ? reviews : skus).push_back(std::move(item));
        }
        return r;
    }

private:
    std::mt19937 rng_;
};

}  // namespace

std::vector<std::string> make_goods_files(std::size_t count, std::uint32_t seed) {
    Maker maker(seed);
    std::mt19937 size_rng(seed ^ 0x9e3779b9u);
    std::lognormal_distribution<double> size(std::log(8000.0), 0.55);
    std::vector<std::string> files;
    files.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto target = static_cast<std::size_t>(std::clamp(size(size_rng), 3000.0, 29000.0));
        files.push_back(json_text::pretty(maker.record(static_cast<std::int64_t>(400000000 + i), target)));
    }
    return files;
}

}  // namespace workbook_bench

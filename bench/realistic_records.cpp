#include "bench/realistic_records.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "common/charsets.h"
#include "common/codec.h"
#include "common/json_text.h"

namespace realistic {

namespace {

// Only the engine's raw output is used (its sequence is fixed by the
// standard); the distributions are made here so no library changes them.
class Dice {
public:
    explicit Dice(std::uint64_t seed) : engine_(seed) {}
    std::uint64_t below(std::uint64_t n) { return engine_() % n; }
    bool chance(double p) { return unit() < p; }
    double unit() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }
    double normal() {   // Box-Muller
        const double a = std::max(unit(), 1e-12), b = unit();
        return std::sqrt(-2.0 * std::log(a)) * std::cos(6.283185307179586 * b);
    }

private:
    std::mt19937_64 engine_;
};

const std::u32string& hanzi() {
    static const std::u32string chars =
        U"连衣裙女装夏季新款韩版宽松显瘦中长款碎花雪纺裙子男士休闲裤运动鞋春秋透气百搭潮流"
        U"纯棉短袖衬衫外套加绒加厚保暖牛仔裤高腰直筒阔腿黑色白色红色蓝色灰色尺码包邮正品"
        U"家用厨房收纳盒大容量客厅卧室简约现代实木书架儿童玩具益智手机壳充电器数据线耳机"
        U"品质保证七天无理由退换货官方旗舰店限时特惠买一送一满减优惠券到手价立即抢购";
    return chars;
}

std::string chinese(Dice& d, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) charsets::append_utf8(out, hanzi()[d.below(hanzi().size())]);
    return out;
}

// Titles now and then carry punctuation, digits, Latin letters and emoji.
std::string title_text(Dice& d) {
    std::string t = chinese(d, 12 + d.below(20));
    if (d.chance(0.3)) t.append(" ").append(std::to_string(d.below(2025))).append("款");
    if (d.chance(0.2)) t += "【包邮】";
    if (d.chance(0.05)) t += "\xF0\x9F\x94\xA5";   // an emoji, which GB2312 lacks
    return t;
}

// A title written as literal \u escapes, as some shops store them.
std::string literal_escape_title(Dice& d) {
    std::string out;
    static const char hex[] = "0123456789abcdef";
    for (std::size_t i = 0, n = 6 + d.below(10); i < n; ++i) {
        const char32_t c = hanzi()[d.below(hanzi().size())];
        out += "\\u";
        for (int s = 12; s >= 0; s -= 4) out += hex[(c >> s) & 0xF];
    }
    return out;
}

// Descriptions with the escapes a JSON writer makes: quotes, line breaks, tabs.
std::string description(Dice& d, bool presale) {
    std::string t = chinese(d, 20 + d.below(60));
    t += "\n\t\"" + chinese(d, 4) + "\"";
    if (d.chance(0.1)) t += " C:\\path\\" + std::to_string(d.below(100));
    if (presale) t += "（预售，" + std::to_string(1 + d.below(30)) + "天内发货）";
    return t;
}

std::string picture(Dice& d) {
    return "https://img.pddpic.com/mms-material-img/2024-0" + std::to_string(1 + d.below(9)) + "-" +
           std::to_string(10 + d.below(18)) + "/" + std::to_string(d.below(1000000000000)) + ".jpeg";
}

ordered_json gallery(Dice& d, std::size_t count) {
    ordered_json list = ordered_json::array();
    for (std::size_t i = 0; i < count; ++i)
        list.push_back({{"id", d.below(100000000)}, {"url", picture(d)}, {"width", 800}, {"height", 800},
                        {"type", i + 1 == count ? 6 : 1}});
    return list;
}

// One SKU: the entry objects sit seven levels below the record's top.
ordered_json sku(Dice& d, bool presale) {
    ordered_json specs = ordered_json::array();
    specs.push_back({{"spec_key", "颜色"}, {"spec_value", chinese(d, 2 + d.below(4))}, {"spec_key_id", 1215},
                     {"spec_value_id", d.below(100000000)}});
    specs.push_back({{"spec_key", "尺码"}, {"spec_value", std::string(1, "SMLX"[d.below(4)]) + "L"},
                     {"spec_key_id", 1226}, {"spec_value_id", d.below(100000000)}});
    ordered_json s = ordered_json::object();
    s["skuId"] = 100000000000 + d.below(900000000000);
    s["specs"] = std::move(specs);
    s["normalPrice"] = 100 + d.below(100000);
    s["groupPrice"] = static_cast<double>(100 + d.below(100000)) / 100.0;
    s["quantity"] = d.below(5000);
    s["isOnSale"] = d.chance(0.9);
    s["thumbUrl"] = picture(d);
    s["limitQuantity"] = nullptr;
    if (presale) s["preSaleTip"] = "预售商品，付款后15天内发货";
    return s;
}

ordered_json property(Dice& d) {
    ordered_json values = ordered_json::array();
    for (std::size_t i = 0, n = 1 + d.below(3); i < n; ++i) values.push_back(chinese(d, 2 + d.below(8)));
    return {{"key", chinese(d, 2 + d.below(3))}, {"values", std::move(values)}};
}

std::size_t compact_size(const ordered_json& v) {
    return v.dump().size();
}

// Grows the record's lists until its compact text reaches the target size.
void fill(Dice& d, ordered_json& skus, ordered_json& props, ordered_json& details, std::size_t base,
          std::size_t target, bool presale) {
    std::size_t size = base;
    while (size < target) {
        if (skus.size() < 120 && d.chance(0.6)) {
            skus.push_back(sku(d, presale && d.chance(0.2)));
            size += compact_size(skus.back()) + 1;
        } else if (d.chance(0.5)) {
            props.push_back(property(d));
            size += compact_size(props.back()) + 1;
        } else {
            details.push_back({{"url", picture(d)}, {"width", 750}, {"height", 1000 + d.below(600)}});
            size += compact_size(details.back()) + 1;
        }
    }
}

ordered_json store_record(Dice& d, Record& r, std::size_t target, bool null_title, bool presale) {
    ordered_json goods = ordered_json::object();
    goods["goodsID"] = r.goods_id;
    goods["catID"] = r.nav[2];
    goods["goodsName"] = r.shape == 1 ? ordered_json(r.title) : ordered_json(nullptr);
    goods["goodsDesc"] = r.shape == 1 || !null_title ? ordered_json(description(d, false)) : ordered_json(nullptr);
    goods["minGroupPrice"] = static_cast<double>(std::stoll(r.price)) / 100.0;
    goods["minNormalPrice"] = std::stoll(r.price) + 500;
    goods["sideSalesTip"] = "已拼" + std::to_string(d.below(100000)) + "件";
    goods["topGallery"] = gallery(d, 3 + d.below(8));
    goods["detailGallery"] = ordered_json::array();
    goods["skus"] = ordered_json::array();
    goods["goodsProperty"] = ordered_json::array();
    goods["serviceTags"] = {"全场包邮", "7天无理由退货", presale ? "预售" : "48小时发货"};
    goods["activity"] = {{"activityType", d.below(30)}, {"startTime", 1700000000 + d.below(10000000)},
                         {"tip", presale ? "预售活动进行中" : "限时秒杀"}};
    ordered_json record = ordered_json::object();
    record["store"] = {{"isPre", presale ? "1" : "0"},
                       {"mall", {{"mallID", d.below(100000000)}, {"mallName", chinese(d, 6) + "旗舰店"},
                                 {"logo", picture(d)}, {"score", 4.5 + static_cast<double>(d.below(50)) / 100.0}}},
                       {"initDataObj", {{"goods", std::move(goods)}, {"queries", {{"goods_id", std::to_string(r.goods_id)}}}}}};
    auto& g = record["store"]["initDataObj"]["goods"];
    fill(d, g["skus"], g["goodsProperty"], g["detailGallery"], compact_size(record), target, presale);
    return record;
}

ordered_json flat_record(Dice& d, Record& r, std::size_t target, bool null_title, bool presale) {
    ordered_json record = ordered_json::object();
    record["商品ID"] = r.goods_id;
    record["商品标题"] = null_title ? ordered_json(nullptr) : ordered_json(r.title);
    record["商品价格"] = std::to_string(std::stoll(r.price) / 100) + "." + r.price.substr(r.price.size() - 2);
    record["商品大图"] = ordered_json::array();
    for (std::size_t i = 0, n = 3 + d.below(6); i < n; ++i) record["商品大图"].push_back(picture(d));
    record["商品描述"] = description(d, presale);
    record["SKU"] = ordered_json::array();
    record["商品属性"] = ordered_json::array();
    record["详情图"] = ordered_json::array();
    fill(d, record["SKU"], record["商品属性"], record["详情图"], compact_size(record), target, presale);
    return record;
}

ordered_json goods_record(Dice& d, Record& r, std::size_t target, bool null_title, bool presale) {
    ordered_json goods = ordered_json::object();
    goods["goods_id"] = r.goods_id;
    goods["goods_name"] = null_title ? ordered_json(nullptr) : ordered_json(r.title);
    goods["image_url"] = picture(d);
    goods["gallery"] = ordered_json::array();
    for (std::size_t i = 0, n = 3 + d.below(6); i < n; ++i) goods["gallery"].push_back(picture(d));
    goods["goods_desc"] = description(d, presale);
    goods["min_group_price"] = std::stoll(r.price);
    goods["sku_list"] = ordered_json::array();
    goods["props"] = ordered_json::array();
    goods["detail_images"] = ordered_json::array();
    ordered_json record = {{"goods", std::move(goods)}, {"mall", {{"mall_id", d.below(100000000)}, {"mall_name", chinese(d, 5)}}}};
    auto& g = record["goods"];
    fill(d, g["sku_list"], g["props"], g["detail_images"], compact_size(record), target, presale);
    return record;
}

// GB2312 bytes for a code point, or nothing when GB2312 lacks it.
const std::string* gb2312_of(char32_t c) {
    static std::map<char32_t, std::optional<std::string>> known;
    auto it = known.find(c);
    if (it == known.end()) {
        std::string utf8;
        charsets::append_utf8(utf8, c);
        it = known.emplace(c, charsets::encode_gb2312(utf8)).first;
    }
    return it->second ? &*it->second : nullptr;
}

void append_u_escape(std::string& out, unsigned v) {
    static const char hex[] = "0123456789abcdef";
    out += "\\u";
    for (int s = 12; s >= 0; s -= 4) out += hex[(v >> s) & 0xF];
}

}  // namespace

std::string pack(const std::string& json) {
    // Non-ASCII characters only occur inside JSON texts, so one that GB2312
    // lacks can be written as its \u escape without changing the value.
    std::string gb;
    gb.reserve(json.size());
    for (std::size_t i = 0; i < json.size();) {
        const auto c = static_cast<unsigned char>(json[i]);
        if (c < 0x80) {
            gb += json[i++];
            continue;
        }
        const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        char32_t cp = c & (len == 2 ? 0x1Fu : len == 3 ? 0x0Fu : 0x07u);
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(json[i + k]) & 0x3Fu);
        i += len;
        if (const std::string* bytes = gb2312_of(cp)) {
            gb += *bytes;
        } else if (cp >= 0x10000) {
            append_u_escape(gb, 0xD800 + ((cp - 0x10000) >> 10));
            append_u_escape(gb, 0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            append_u_escape(gb, static_cast<unsigned>(cp));
        }
    }
    return codec::base64_encode(codec::gzip_compress(gb));
}

std::vector<Record> make_records(std::size_t count, std::uint64_t seed) {
    Dice d(seed);
    std::vector<Record> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        Record r;
        const std::uint64_t kind = d.below(100);
        r.shape = kind < 82 ? 1 : kind < 88 ? 2 : kind < 94 ? 3 : 4;
        r.goods_id = static_cast<std::int64_t>(100000000000 + d.below(900000000000));
        r.price = std::to_string(100 + d.below(99900));
        r.nav[0] = static_cast<std::int64_t>(1 + d.below(20));
        r.nav[1] = static_cast<std::int64_t>(100 + d.below(50));
        r.nav[2] = static_cast<std::int64_t>(1000 + d.below(500));
        const bool literal = d.chance(0.03), presale = d.chance(0.04), null_title = d.chance(0.04);
        r.title = literal ? literal_escape_title(d) : title_text(d);
        // Log-normal around 8 KB, cut to 3..30 KB.
        const double size = std::exp(std::log(8000.0) + 0.55 * d.normal());
        const auto target = static_cast<std::size_t>(std::clamp(size, 3000.0, 30000.0));
        ordered_json record = r.shape <= 2 ? store_record(d, r, target, null_title, presale)
                              : r.shape == 3 ? flat_record(d, r, target, null_title, presale)
                                             : goods_record(d, r, target, null_title, presale);
        r.json = record.dump();
        // Some payloads are packed as pure ASCII, every non-ASCII character escaped.
        r.packed = d.chance(0.05) ? codec::base64_encode(codec::gzip_compress(json_text::compact_ascii(record)))
                                  : pack(r.json);
        out.push_back(std::move(r));
    }
    return out;
}

SizeSpread json_sizes(const std::vector<Record>& records) {
    std::vector<std::size_t> sizes;
    for (const auto& r : records) sizes.push_back(r.json.size());
    if (sizes.empty()) return {};
    std::sort(sizes.begin(), sizes.end());
    return {sizes.front(), sizes[sizes.size() / 2], sizes.back()};
}

}  // namespace realistic

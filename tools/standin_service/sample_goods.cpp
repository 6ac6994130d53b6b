/*
 * Builds the sample goods catalogue. A category tree is flattened into leaves, and each goods
 * index is turned into GoodsFacts by fixed arithmetic. Those facts are rendered into one of four
 * record shapes as JSON text carrying kTemplateBase. The templates are built once per process and
 * cached. build_sample_data then puts the real base URL into each copy, parses and packs it on a
 * few worker threads, and indexes the goods by id. Everything derives from the goods index, so the
 * goods differ between runs only in their base URL.
 */
#include <algorithm>
#include <cstdio>
#include <future>
#include <string_view>
#include <thread>

#include "payload_packing.h"
#include "sample_data.h"
#include "sample_records.h"

namespace standin {
namespace {

using Json = nlohmann::ordered_json;

// One category leaf: its first, second and third level keys (third is 0 when the second level has
// no children), its name, and the position of its top-level entry, which later picks a brand row.
struct Leaf {
    long long first, second, third;
    std::string name;
    std::size_t first_index;
};

// Walks the tree in member order, and every key must parse as an integer or std::stoll throws. A
// second-level entry with a missing or empty child is itself one leaf; otherwise each of its
// children is one leaf.
std::vector<Leaf> leaves_of(const Json& tree) {
    std::vector<Leaf> out;
    std::size_t first_index = 0;
    for (const auto& [first_key, first] : tree.items()) {
        for (const auto& [second_key, second] : first.at("child").items()) {
            const auto child = second.find("child");
            if (child == second.end() || child->empty()) {
                out.push_back({std::stoll(first_key), std::stoll(second_key), 0, second.at("name"), first_index});
                continue;
            }
            for (const auto& [third_key, third] : child->items())
                out.push_back({std::stoll(first_key), std::stoll(second_key), std::stoll(third_key),
                               third.at("name"), first_index});
        }
        // Counts top-level entries, not leaves, so all leaves under one first category share the
        // same index.
        ++first_index;
    }
    return out;
}

// Some titles arrive as literal \u escapes; the program turns them back.
std::string ascii_escaped(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        const int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        char32_t cp = c & (len == 4 ? 0x07 : len == 3 ? 0x0F : 0x1F);
        // Stops at the end of the string when a sequence is cut off; i then passes size() and the
        // outer loop ends.
        for (int k = 1; k < len && i + static_cast<std::size_t>(k) < utf8.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]) & 0x3F);
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
        out += buf;
        i += static_cast<std::size_t>(len);
    }
    return out;
}

// The extension cycles with n: n=4 gives base + "img/4.jpg" and n=5 gives "img/5.gif".
std::string picture(const std::string& base, int n) {
    static const char* const kExt[] = {"png", "jpg", "gif"};
    return base + "img/" + std::to_string(n) + "." + kExt[n % 3];
}

// Wraps the index around the list, so any i is in range; callers divide i first so that one value
// repeats over several goods.
template <std::size_t N>
const char* pick(const char* const (&list)[N], std::size_t i) {
    return list[i % N];
}

const char* const kStyles[] = {"2026新款", "韩版宽松", "简约百搭", "加厚保暖", "网红同款", "高档", "原创设计", "夏季清仓"};
const char* const kFeatures[] = {"包邮", "大码", "两件装", "送运费险", "现货速发", "厂家直销", "限时特价"};
const char* const kBrands[][4] = {
    {"优衣坊", "森马", "拉夏贝尔", "太平鸟"},
    {"海澜之家", "雅戈尔", "七匹狼", "杰克琼斯"},
    {"三只松鼠", "良品铺子", "百草味", "西湖龙井"},
    {"网易严选", "南极人", "富安娜", "水星家纺"},
    {"绿联", "倍思", "品胜", "公牛"},
};
const char* const kMallSuffix[] = {"旗舰店", "官方店", "专营店", "工厂店"};
const char* const kPhrases[] = {
    "精选优质面料，柔软亲肤", "做工精细，走线整齐", "版型经典，显瘦百搭", "多色可选，满足不同需求",
    "支持七天无理由退换", "全国包邮，售后无忧", "源头工厂，品质保证", "严格质检，放心购买",
    "日常出行居家皆宜", "送礼自用两相宜", "买家好评如潮，回头客多", "现货充足，下单当天发出",
};

// Every field comes from i alone by modular arithmetic, so the same i gives the same goods on
// every run.
GoodsFacts facts_for(int i, const Leaf& leaf, const std::string& base) {
    const auto ui = static_cast<std::size_t>(i);
    GoodsFacts f;
    // Ids step by 1117, so every index gets a distinct id.
    f.id = 602100000000LL + i * 1117LL;
    f.first_id = leaf.first;
    f.second_id = leaf.second;
    // For example, i=52 and i=105, when their leaf has a third level, get second_id*100+99.
    f.third_id = leaf.third;
    // A few goods name a third category that the tree does not know.
    if (i % 53 == 52 && f.third_id != 0)
        f.third_id = f.second_id * 100 + 99;

    // i=3, 20, 37 and so on are presale; they also get the presale tip and promise id 98.
    const bool presale = i % 17 == 3;
    std::string title;
    if (presale)
        title += "【预售】";
    else if (i % 29 == 7)
        title += "莆田工厂直发";
    // The style changes every 3 goods and the feature every 7.
    title += pick(kStyles, ui / 3);
    if (i % 5 == 0)
        title += " ";
    title += leaf.name;
    title += pick(kFeatures, ui / 7);
    f.title = i % 97 == 11 ? ascii_escaped(title) : title;

    // Price in fen: i=1 gives (99+137)*10 = 2360, and multiples of 11 add 5, so i=0 gives 995.
    f.price = (99 + (i * 137) % 4900) * 10 + (i % 11 == 0 ? 5 : 0);
    // Multiples of 19 sell nothing. Other multiples of 13 sell at least 10000; for example, i=13
    // gives 10000+4069 = 14069. The rest stay below 9000; for example, i=1 gives 7919.
    f.sales = i % 19 == 0 ? 0 : i % 13 == 0 ? 10000 + (i * 313) % 140000 : (i * 7919) % 9000;
    f.add_time = 1735689600LL + i * 55700LL + (i * 3571) % 3600;

    // The row comes from the top category's position mod 5 and the column from i mod 4.
    f.brand = kBrands[leaf.first_index % 5][ui % 4];
    f.mall = f.brand + pick(kMallSuffix, ui / 4);
    for (int k = 0; k < 8; ++k) {
        // Takes eight phrases spaced five apart in a list of twelve; i=0 uses indices 0, 5, 10, 3,
        // 8, 1, 6, 11.
        f.description += pick(kPhrases, ui + static_cast<std::size_t>(k) * 5);
        f.description += k == 7 ? "。" : "，";
    }
    if (presale || i % 23 == 4)
        f.presale_tip = "预售，付款后15天内发货";
    f.promise_id = presale ? 98 : (i % 2 == 0 ? 12 : 13);
    // Picture numbers run from 1 to kPictureCount.
    for (int k = 0; k < 5; ++k)
        f.pictures.push_back(picture(base, (i * 5 + k) % kPictureCount + 1));
    for (int k = 0; k < 6; ++k)
        f.detail_pictures.push_back(picture(base, (i * 3 + k * 7) % kPictureCount + 1));
    f.video = base + "video/" + std::to_string(i % 9 + 1) + ".mp4";
    f.review_count = (i * 37) % 5000;
    f.group_total = (i * 13) % 60;
    // Set in runs of four: i=4..7, 12..15 and so on.
    f.name_absent = (i / 4) % 2 == 1;
    return f;
}

// The goods as text with a stand-in base address: built once per process,
// since only the base address differs between starts.
constexpr std::string_view kTemplateBase = "http://standin.invalid/";

// Pairs the summary fields with record text that still holds kTemplateBase.
struct Template {
    SampleGoods goods;   // without record and detail
    std::string text;    // the record as JSON text
};

std::vector<Template> make_templates() {
    const Json tree = sample_category_tree();
    const auto leaves = leaves_of(tree);
    std::vector<Template> out;
    out.reserve(kSampleGoodsCount);
    for (int i = 0; i < kSampleGoodsCount; ++i) {
        // Goods i takes leaf i mod the leaf count, so leaves repeat when there are more goods than
        // leaves.
        const GoodsFacts f = facts_for(i, leaves[static_cast<std::size_t>(i) % leaves.size()], std::string(kTemplateBase));
        Template t;
        SampleGoods& g = t.goods;
        g.rel_item_id = f.id;
        g.title = f.title;
        g.price = f.price;
        g.sales = f.sales;
        g.add_time = f.add_time;
        g.first_id = f.first_id;
        g.second_id = f.second_id;
        g.third_id = f.third_id;
        // Shapes cycle 1, 2, 3, 4 over consecutive goods.
        g.shape = i % 4 + 1;
        g.ascii_payload = i % 7 == 6;
        t.text = make_record(g.shape, f).dump(-1, ' ', g.ascii_payload);
        out.push_back(std::move(t));
    }
    // The catalogue lists the newest goods first.
    std::reverse(out.begin(), out.end());
    return out;
}

const std::vector<Template>& templates() {
    // Built on the first call; C++ runs the initialisation of a function-local static once, even
    // when several threads call together.
    static const std::vector<Template> all = make_templates();
    return all;
}

std::string with_base(std::string text, const std::string& base) {
    // Each search resumes after the inserted base, so a base that contains kTemplateBase is not
    // replaced again and the loop cannot run forever.
    for (auto at = text.find(kTemplateBase); at != std::string::npos; at = text.find(kTemplateBase, at + base.size()))
        text.replace(at, kTemplateBase.size(), base);
    return text;
}

}  // namespace

SampleData build_sample_data(const std::string& base_url) {
    const auto& all = templates();
    SampleData data;
    // Sized up front so workers write into fixed slots; nothing is added while they run, and each
    // index belongs to one worker.
    data.goods.resize(all.size());

    // Packing is the slow part; the goods are independent, so share them out.
    const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    std::vector<std::future<void>> jobs;
    for (std::size_t w = 0; w < workers; ++w) {
        jobs.push_back(std::async(std::launch::async, [&, w] {
            // Worker w takes indices w, w+workers and so on; with 4 workers, worker 1 handles 1,
            // 5, 9 and onward.
            for (std::size_t i = w; i < all.size(); i += workers) {
                const std::string text = with_base(all[i].text, base_url);
                SampleGoods& g = data.goods[i];
                g = all[i].goods;
                // Parses the text after the base replacement, so the stored record holds the real
                // base URL.
                g.record = Json::parse(text);
                g.detail = pack_text(text);
            }
        }));
    }
    for (auto& job : jobs)
        job.get();   // passes on a packing failure

    // Runs only after every job has finished. Index k follows the reversed order; for a duplicate
    // id, emplace keeps the first slot.
    for (std::size_t k = 0; k < data.goods.size(); ++k)
        data.by_id.emplace(data.goods[k].rel_item_id, k);
    return data;
}

}  // namespace standin

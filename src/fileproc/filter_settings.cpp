/*
 * Converts between the settings page's values and the stored `setting` row, and holds the sample
 * record shown for each format. On the page the format ticks are a FormatFlags array, and in the
 * row they are a comma-separated text of format numbers; format_config_text and
 * parse_format_config convert one into the other. read_filter_settings and write_filter_settings
 * go through SQLiteCache's get_setting, update_setting and insert_setting, and after an insert the
 * row is read back. The samples are built once, on the first call to format_json, and sample_text
 * serves them as indented JSON.
 */
#include "fileproc/filter_settings.h"

#include <algorithm>

#include "common/text_rules.h"

using nlohmann::ordered_json;

const std::array<std::string, 4>& format_labels() {
    static const std::array<std::string, 4> labels = {"格式1", "格式2", "格式3", "格式4"};
    return labels;
}

// The number written is the index plus one, so flags {true, false, true, false} give "1, 3" and no
// ticks give an empty text.
std::string format_config_text(const FormatFlags& ticked) {
    std::string text;
    for (std::size_t i = 0; i < ticked.size(); ++i) {
        if (!ticked[i]) continue;
        if (!text.empty()) text += ", ";
        text += std::to_string(i + 1);
    }
    return text;
}

FormatFlags parse_format_config(std::string_view text) {
    FormatFlags flags{};
    std::size_t start = 0;
    // Using <= rather than < also visits the part after the last comma, including an empty one.
    // For example, " 2, x,5 ,3" ticks formats 2 and 3: "x" is not digits and 5 is out of range.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        const std::string part = text_rules::strip(text.substr(start, comma - start));
        // ASCII digits only: this text is only ever written by this page, and
        // other digit characters would not read as a number.
        const bool digits = !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
            return c >= '0' && c <= '9';
        });
        if (digits) {
            const auto n = text_rules::parse_whole(part);
            // The number minus one is the flag index, and a repeated number only sets the same
            // flag again.
            if (n && *n >= 1 && *n <= 4) flags[static_cast<std::size_t>(*n - 1)] = true;
        }
        start = comma + 1;
    }
    return flags;
}

std::string folder_choice_of(const DbValue& folder_type) {
    const auto n = db_int(folder_type);
    // Any value that db_int cannot give as a whole number also yields "0".
    return n && *n == 1 ? "1" : "0";
}

FilterSettings read_filter_settings(SQLiteCache& db) {
    FilterSettings s;
    const auto row = db.get_setting();
    // Without a setting row the defaults stand: folder "0" and no format ticked.
    if (!row) return s;
    // Columns of `SELECT *`: id, folder_type, then format_config, which a
    // database from before that column was added does not have.
    if (row->size() > 1) s.folder_choice = folder_choice_of((*row)[1]);
    const std::string config = row->size() > 2 ? db_text((*row)[2]) : std::string();
    // A blank or absent format text leaves all four unticked without being parsed.
    if (!text_rules::strip(config).empty()) s.formats = parse_format_config(config);
    return s;
}

Status write_filter_settings(SQLiteCache& db, const FilterSettings& settings) {
    const std::int64_t mode = settings.folder_choice == "1" ? 1 : 0;
    const std::string config = format_config_text(settings.formats);
    // An existing row is updated in place, so its id stays as it was.
    if (db.get_setting()) return db.update_setting(mode, config);
    if (!db.insert_setting(mode, config)) return Status::fail("没有写入设置记录");
    // The new row must be the one with id 1, the only one ever read back.
    if (!db.get_setting()) return Status::fail("设置记录的 id 不是 1");
    return {};
}

namespace {

// Builds the store object shared by the 格式1 and 格式2 samples, which differ only in the animation
// timer and the goods object. ordered_json keeps the members in the listed order, and sample_text
// shows them in that order.
ordered_json store_members(const char* animation_timer, ordered_json goods) {
    return ordered_json{
        {"errorRedirectUrl", "/"},
        {"isPre", "0"},
        {"abTestValues", ordered_json::object()},
        {"animationGroupTimer", animation_timer},
        {"isServerRendered", "0"},
        {"isFinishInitLoading", "1"},
        {"isPreClientDataFetch", "0"},
        {"$likeMallText", "关注"},
        {"$likeMallEntryTip", "关注的店铺可在个人中心的“店铺关注”入口查看"},
        {"preRenderHideNoFirstScreenContent", "0"},
        {"preRenderShowMock", "0"},
        {"initDataObj", ordered_json{{"goods", std::move(goods)}}},
    };
}

std::map<std::string, ordered_json> make_samples() {
    std::map<std::string, ordered_json> samples;
    samples["格式1"] = ordered_json{{"store", store_members("115", ordered_json{
                                                                   {"serverTime", "1718600000"},
                                                                   {"serverTimeTen", "17186000000"},
                                                                   {"weakenGoodsName", "0"},
                                                                   {"catID", "9813"},
                                                                   {"goodsID", "612345678901"},
                                                                   {"brandId", "21503"},
                                                                   {"goodsName", "夏季纯棉短袖T恤男宽松圆领上衣"},
                                                               })}};
    samples["格式2"] = ordered_json{{"store", store_members("106", ordered_json{
                                                                   {"serverTime", "1718600000"},
                                                                   {"serverTimeTen", "17186000000"},
                                                                   {"weakenGoodsName", "0"},
                                                                   {"catID", "9813"},
                                                                   {"goodsDesc", "夏季纯棉短袖T恤男宽松圆领上衣"},
                                                               })}};
    samples["格式3"] = ordered_json{
        {"商品ID", "612345678901"}, {"商品标题", "家用加厚抽纸整箱餐巾纸"}, {"店铺名称", "清风日用旗舰店"},
        {"正在拼", "1"},            {"销量", "12"},                       {"标签", "退货包运费 极速退款"},
        {"价格", "2.56"},           {"来源", "拼多多"},
    };
    samples["格式4"] = ordered_json{
        {"server_time", 1718600000},
        {"destination_url", "order_checkout.html"},
        {"destination_type", 2},
        {"pre_render_url", "csr/comm_mall_home_pre_render.html"},
        {"goods", ordered_json{{"goods_id", 612345678901LL}}},
    };
    return samples;
}

}  // namespace

const std::map<std::string, ordered_json>& format_json() {
    // A function-local static is initialised once, on the first call, and every later call returns
    // the same map.
    static const std::map<std::string, ordered_json> samples = make_samples();
    return samples;
}

std::string sample_text(const std::string& label) {
    const auto& samples = format_json();
    auto it = samples.find(label);
    // An unknown label gives an empty text rather than a failure.
    if (it == samples.end()) return {};
    return it->second.dump(2);
}

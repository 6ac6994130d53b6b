/*
 * Renders one GoodsFacts into one of four JSON layouts. Shapes 1 and 2 are a nested store object
 * with goods under initDataObj; they differ in where the title sits and how the price is typed.
 * Shape 3 is a flat record with Chinese member names, and the remaining shape is a goods record
 * with snake_case members. Small builders for gallery, properties, promises, reviews and SKUs are
 * shared, so the same facts read alike across shapes. ordered_json keeps insertion order, so the
 * order of assignments here is the member order in the dumped text.
 */
#include "sample_records.h"

#include <cstdio>

namespace standin {
namespace {

using Json = nlohmann::ordered_json;

// Counts of 10000 and above are shown in units of ten thousand, truncated to one decimal:
// 14069/1000 = 14 becomes 1.4, giving verb + "1.4万+件". Smaller counts are printed whole.
std::string sales_tip(const char* verb, long long sales) {
    if (sales >= 10000) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(sales / 1000) / 10.0);
        return std::string(verb) + buf + "万+件";
    }
    return std::string(verb) + std::to_string(sales) + "件";
}

// Converts fen to yuan with two decimals: 995 gives "9.95" and 2360 gives "23.60".
std::string yuan_text(long long fen) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld.%02lld", fen / 100, fen % 100);
    return buf;
}

// Pictures come first as type 1, and the video is appended last as type 6.
Json gallery(const GoodsFacts& f) {
    Json list = Json::array();
    for (const auto& url : f.pictures)
        list.push_back(Json{{"url", url}, {"type", 1}});
    list.push_back(Json{{"url", f.video}, {"type", 6}});
    return list;
}

Json detail_gallery(const GoodsFacts& f) {
    Json list = Json::array();
    for (const auto& url : f.detail_pictures)
        list.push_back(Json{{"url", url}, {"width", 750}, {"height", 1000}});
    return list;
}

Json properties(const GoodsFacts& f) {
    return Json::array({
        Json{{"key", "品牌"}, {"values", Json::array({f.brand})}},
        Json{{"key", "产地"}, {"values", Json::array({"中国大陆"})}},
        Json{{"key", "适用季节"}, {"values", Json::array({"春季", "夏季", "秋季"})}},
    });
}

// Two fixed promises come first, then one from promise_id; only 98 is labelled presale, and any
// other id is labelled as fast shipping.
Json promises(const GoodsFacts& f) {
    Json list = Json::array();
    list.push_back(Json{{"id", 3}, {"type", "全场包邮"}, {"desc", "所有商品均无条件包邮"}});
    list.push_back(Json{{"id", 5}, {"type", "7天无理由退货"}, {"desc", "满足相应条件时，消费者可申请七天无理由退货"}});
    list.push_back(Json{{"id", f.promise_id}, {"type", f.promise_id == 98 ? "预售" : "极速发货"}});
    return list;
}

// The member names are passed in so the same four reviews serve both the flat and the goods
// layouts. Review k is dated 3+k days after add_time.
Json reviews(const GoodsFacts& f, const char* name, const char* text, const char* time) {
    static const char* const kNames[] = {"小***猫", "j***7", "快乐的***天", "匿名买家"};
    static const char* const kTexts[] = {
        "质量很好，和描述的一样，物流也很快，下次还会再来。",
        "包装完好，做工不错，性价比很高，推荐购买。",
        "收到了，比想象中的好，颜色很正，尺码标准。",
        "客服态度很好，有问必答，发货速度快，满意。",
    };
    Json list = Json::array();
    for (std::size_t k = 0; k < 4; ++k) {
        // The reviewer is chosen by (id+k) mod 4 and the text by (at+k) mod 4. For i=0 the id is
        // divisible by 4, so reviewers run 0, 1, 2, 3 and texts run 0, 2, 0, 2.
        const std::size_t at = (static_cast<std::size_t>(f.id) + k) % 4;
        list.push_back(Json{{name, kNames[at]}, {text, kTexts[(at + k) % 4]}, {time, f.add_time + 86400 * (3 + static_cast<long long>(k))}});
    }
    return list;
}

// SKU ids are id*10+k, and ids differ by at least 1117, so SKU ids never collide between goods.
// The group price rises 100 fen per SKU, and the normal price sits 500 fen above it.
Json skus(const GoodsFacts& f) {
    static const char* const kColours[] = {"黑色", "白色", "灰色", "藏青色"};
    Json list = Json::array();
    for (int k = 0; k < 4; ++k) {
        // Quantity stays within 100..999.
        list.push_back(Json{
            {"skuId", f.id * 10 + k},
            {"specs", Json::array({Json{{"spec_key", "颜色"}, {"spec_value", kColours[k]}}})},
            {"groupPrice", f.price + k * 100},
            {"normalPrice", f.price + k * 100 + 500},
            {"quantity", 100 + (f.id + k) % 900},
        });
    }
    return list;
}

// named selects shape 1, and !named selects shape 2.
Json store_record(const GoodsFacts& f, bool named) {
    Json goods = Json::object();
    goods["serverTime"] = std::to_string(f.add_time);
    goods["serverTimeTen"] = std::to_string(f.add_time * 10);
    goods["weakenGoodsName"] = "0";
    // Falls back to the second-level id when the goods has no third level.
    goods["catID"] = std::to_string(f.third_id != 0 ? f.third_id : f.second_id);
    goods["goodsID"] = std::to_string(f.id);
    if (named) {
        // brandId falls within 1000..1096.
        goods["brandId"] = std::to_string(1000 + f.id % 97);
        goods["goodsName"] = f.title;
        // Shape 1 gives the price as a number in fen; shape 2 gives it as a string.
        goods["minGroupPrice"] = f.price;
    } else {
        // With name_absent the member is left out; otherwise it is an explicit JSON null.
        if (!f.name_absent)
            goods["goodsName"] = nullptr;
        goods["goodsDesc"] = f.title;
        goods["minGroupPrice"] = std::to_string(f.price);
    }
    goods["sideSalesTip"] = sales_tip("已拼", f.sales);
    // front() needs at least one picture; facts_for always supplies five.
    goods["thumbUrl"] = f.pictures.front();
    goods["catID1"] = f.first_id;
    goods["catID2"] = f.second_id;
    // Holds 0 when the goods has no third level, while catID above never does.
    goods["catID3"] = f.third_id;
    goods["catID4"] = 0;
    goods["goodsProperty"] = properties(f);
    goods["topGallery"] = gallery(f);
    goods["detailGallery"] = detail_gallery(f);
    goods["skus"] = skus(f);

    Json oak = Json::object();
    oak["servicePromise"] = promises(f);
    oak["neighborGroup"] = Json{{"neighborData", Json{{"combineGroup", Json{{"groupTotal", f.group_total}}}}}};
    oak["review"] = Json{{"reviewNum", f.review_count}};
    // The member exists only for goods that have a tip.
    if (!f.presale_tip.empty())
        oak["presaleTip"] = f.presale_tip;
    oak["description"] = f.description;

    Json init = Json::object();
    init["goods"] = std::move(goods);
    init["oakData"] = std::move(oak);
    // mallId is the last five digits of the goods id, as a string.
    init["mall"] = Json{{"mallName", f.mall}, {"mallId", std::to_string(f.id % 100000)}};

    Json store = Json::object();
    store["errorRedirectUrl"] = "/";
    store["isPre"] = "0";
    store["abTestValues"] = Json::object();
    // The only store-level member that differs between shapes 1 and 2.
    store["animationGroupTimer"] = named ? "115" : "106";
    store["isServerRendered"] = "0";
    store["isFinishInitLoading"] = "1";
    store["isPreClientDataFetch"] = "0";
    store["$likeMallText"] = "关注";
    store["$likeMallEntryTip"] = "关注的店铺可在个人中心的“店铺关注”入口查看";
    store["preRenderHideNoFirstScreenContent"] = "0";
    store["preRenderShowMock"] = "0";
    store["initDataObj"] = std::move(init);
    return Json{{"store", std::move(store)}};
}

Json flat_record(const GoodsFacts& f) {
    Json r = Json::object();
    r["商品ID"] = std::to_string(f.id);
    r["商品标题"] = f.title;
    r["店铺名称"] = f.mall;
    // Reduced to the range 0..9.
    r["正在拼"] = std::to_string(f.group_total % 10);
    r["销量"] = std::to_string(f.sales);
    // The label switches on whether a presale tip is set.
    r["标签"] = f.presale_tip.empty() ? "全场包邮 | 7天无理由退货 | 极速退款" : "预售 | 全场包邮";
    // This layout writes prices as yuan text, while the others carry fen.
    r["价格"] = yuan_text(f.price);
    r["来源"] = "拼多多";
    r["商品大图"] = Json(f.pictures);
    r["详情图"] = Json(f.detail_pictures);
    Json sku = Json::array();
    static const char* const kSizes[] = {"S", "M", "L", "XL"};
    for (int k = 0; k < 4; ++k)
        sku.push_back(Json{{"规格", kSizes[k]}, {"price", yuan_text(f.price + k * 100)}, {"库存", 50 + k * 10}});
    r["sku"] = std::move(sku);
    r["parameter"] = properties(f);
    r["商品描述"] = f.description;
    r["服务承诺"] = Json::array({"全场包邮", "7天无理由退货", "假一赔十", "极速退款"});
    r["评价"] = reviews(f, "昵称", "内容", "时间");
    return r;
}

Json goods_record(const GoodsFacts& f) {
    Json goods = Json::object();
    goods["goods_id"] = f.id;
    goods["goods_name"] = f.title;
    goods["image_url"] = f.pictures.front();
    goods["thumb_url"] = f.pictures.front();
    goods["gallery"] = gallery(f);
    goods["detail_gallery"] = detail_gallery(f);
    goods["side_sales_tip"] = sales_tip("已抢", f.sales);
    goods["cat_id_1"] = f.first_id;
    goods["cat_id_2"] = f.second_id;
    goods["cat_id_3"] = f.third_id;
    goods["cat_id_4"] = 0;
    goods["goods_property"] = properties(f);
    goods["goods_desc"] = f.description;

    Json r = Json::object();
    r["server_time"] = f.add_time;
    r["destination_url"] = "order_checkout.html";
    r["destination_type"] = 2;
    r["pre_render_url"] = "csr/comm_mall_home_pre_render.html";
    r["goods"] = std::move(goods);
    // The maximum price sits 300 fen above the minimum.
    r["price"] = Json{{"min_group_price", f.price}, {"max_group_price", f.price + 300}};
    r["service_promise"] = promises(f);
    // mall_id is numeric here but a string in the store layout.
    r["mall_entrance"] = Json{{"mall_data", Json{{"mall_name", f.mall}, {"mall_id", f.id % 100000}}}};
    r["neighbor_group"] = Json{{"neighbor_data", Json{{"combine_group", Json{{"group_total", f.group_total}}}}}};
    r["review"] = Json{{"review_data", Json{{"review_num", f.review_count},
                                            {"review_list", reviews(f, "name", "comment", "time")}}}};
    if (!f.presale_tip.empty())
        r["presale_tip"] = f.presale_tip;
    return r;
}

}  // namespace

// Any shape other than 1, 2 or 3 gives the goods layout, so 4 and out-of-range values alike.
Json make_record(int shape, const GoodsFacts& facts) {
    switch (shape) {
    case 1: return store_record(facts, true);
    case 2: return store_record(facts, false);
    case 3: return flat_record(facts);
    default: return goods_record(facts);
    }
}

}  // namespace standin

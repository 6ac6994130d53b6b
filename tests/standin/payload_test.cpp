// The packed goods records of the sample catalogue and the signature rule.
#include <iconv.h>

#include <map>
#include <optional>
#include <set>

#include "catalogue_search.h"
#include "common/codec.h"
#include "standin_fixture.h"

namespace standin_test {
namespace {

// GB2312 to UTF-8 with glibc's iconv, strict: the payloads must be clean.
std::optional<std::string> gb2312_to_utf8(const std::string& bytes) {
    // iconv_open reports failure as (iconv_t)-1, not as null.
    iconv_t cd = iconv_open("UTF-8", "GB2312");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    // GB2312 takes one byte for ASCII and two for a hanzi, which becomes three in UTF-8, so twice
    // the input plus slack is room enough for a single iconv call.
    std::string in = bytes, out(bytes.size() * 2 + 16, '\0');
    char* src = in.data();
    char* dst = out.data();
    std::size_t left = in.size(), room = out.size();
    const std::size_t rc = iconv(cd, &src, &left, &dst, &room);
    iconv_close(cd);
    // rc of -1 covers invalid or incomplete sequences and a full buffer. A non-zero left catches
    // input that was not consumed. Either case rejects the payload.
    if (rc == static_cast<std::size_t>(-1) || left != 0)
        return std::nullopt;
    // room is the unused tail of out, so size minus room is the number of bytes written.
    out.resize(out.size() - room);
    return out;
}

// Keeps the raw GB2312 bytes for the size and high-byte checks, beside the parsed record.
struct Unpacked {
    std::string gb_bytes;
    Json record;
};

// Undoes the packing in reverse order: base64, then gzip, then GB2312 to UTF-8, then JSON. Any
// stage that fails gives nullopt.
std::optional<Unpacked> unpack(const std::string& detail) {
    const auto zipped = codec::base64_decode(detail);
    if (!zipped) return std::nullopt;
    const auto bytes = codec::gzip_decompress(*zipped);
    if (!bytes) return std::nullopt;
    const auto text = gb2312_to_utf8(*bytes);
    if (!text) return std::nullopt;
    // With exceptions off, bad JSON comes back as a discarded value instead of throwing.
    Json record = Json::parse(*text, nullptr, false);
    if (record.is_discarded()) return std::nullopt;
    return Unpacked{*bytes, std::move(record)};
}

bool is_local_picture(const Json& url, const std::string& base) {
    return url.is_string() && url.get<std::string>().rfind(base + "img/", 0) == 0;
}

// Where each shape keeps its title and its pictures.
void expect_shape(const standin::SampleGoods& g, const std::string& base) {
    const Json& r = g.record;
    SCOPED_TRACE("goods " + std::to_string(g.rel_item_id) + " shape " + std::to_string(g.shape));
    // Shapes 1 and 2 nest under store.initDataObj.goods. Shape 1 titles with goodsName and shape 2
    // with goodsDesc. Shape 3 keeps top-level Chinese keys, and shape 4 keeps a goods object with
    // goods_name, image_url and a gallery.
    switch (g.shape) {
    case 1: {
        const Json& goods = r.at("store").at("initDataObj").at("goods");
        EXPECT_EQ(goods.at("goodsName"), g.title);
        EXPECT_TRUE(is_local_picture(goods.at("topGallery").at(0).at("url"), base));
        EXPECT_EQ(goods.at("topGallery").at(0).at("type"), 1);
        break;
    }
    case 2: {
        const Json& goods = r.at("store").at("initDataObj").at("goods");
        EXPECT_TRUE(!goods.contains("goodsName") || goods.at("goodsName").is_null());
        EXPECT_EQ(goods.at("goodsDesc"), g.title);
        EXPECT_TRUE(is_local_picture(goods.at("topGallery").at(0).at("url"), base));
        break;
    }
    case 3:
        EXPECT_FALSE(r.contains("store"));
        EXPECT_EQ(r.at("商品标题"), g.title);
        EXPECT_TRUE(is_local_picture(r.at("商品大图").at(0), base));
        break;
    case 4:
        EXPECT_FALSE(r.contains("store"));
        EXPECT_FALSE(r.contains("商品标题"));
        EXPECT_EQ(r.at("goods").at("goods_name"), g.title);
        EXPECT_TRUE(is_local_picture(r.at("goods").at("image_url"), base));
        EXPECT_TRUE(is_local_picture(r.at("goods").at("gallery").at(0).at("url"), base));
        break;
    default:
        ADD_FAILURE() << "no such shape";
    }
}

class PayloadTest : public StandinTest {};

TEST_F(PayloadTest, EveryDetailUnpacksToItsRecordInItsShape) {
    const auto goods = service.goods();
    // There must be at least 560 goods. The ids set below catches any repeated rel_item_id.
    ASSERT_GE(goods.size(), 560u);
    std::map<int, int> shapes;
    int ascii = 0, gb = 0, presale = 0, shape2_absent = 0, shape2_null = 0;
    std::set<long long> ids;
    for (const auto& g : goods) {
        const auto u = unpack(g.detail);
        ASSERT_TRUE(u) << g.rel_item_id;
        EXPECT_EQ(u->record, g.record) << g.rel_item_id;
        EXPECT_TRUE(ids.insert(g.rel_item_id).second) << "repeated id " << g.rel_item_id;
        // A few KB of JSON each.
        EXPECT_GT(u->gb_bytes.size(), 1024u);
        EXPECT_LT(u->gb_bytes.size(), 16384u);
        // GB2312 double-byte characters use bytes from 0xA1 up, so an ASCII-only payload has none
        // and every other payload has at least one.
        const bool high = std::any_of(u->gb_bytes.begin(), u->gb_bytes.end(),
                                      [](char c) { return static_cast<unsigned char>(c) >= 0xA1; });
        EXPECT_EQ(high, !g.ascii_payload) << g.rel_item_id;
        (g.ascii_payload ? ascii : gb) += 1;
        presale += g.title.find("预售") != std::string::npos;
        if (g.shape == 2) {
            // expect_shape accepts a missing or null goodsName for shape 2. A key that is present
            // here therefore counts as null, and both forms must occur.
            const Json& goods_obj = g.record["store"]["initDataObj"]["goods"];
            (goods_obj.contains("goodsName") ? shape2_null : shape2_absent) += 1;
        }
        ++shapes[g.shape];
        expect_shape(g, service.base_url());
    }
    // Exactly four shapes occur, each on at least 100 goods.
    EXPECT_EQ(shapes.size(), 4u);
    for (const auto& [shape, count] : shapes)
        EXPECT_GE(count, 100) << "shape " << shape;
    EXPECT_GT(ascii, 0);
    EXPECT_GT(gb, 0);
    EXPECT_GT(presale, 0);
    EXPECT_GT(shape2_null, 0);
    EXPECT_GT(shape2_absent, 0);
}

TEST_F(PayloadTest, GoodsSitInCategoriesOfTheTree) {
    const Json tree = service.category_tree();
    int outside_third = 0;
    for (const auto& g : service.goods()) {
        // The tree is keyed by id strings. at() throws, and so fails the test, when a first- or
        // second-level id is missing.
        const Json& first = tree.at(std::to_string(g.first_id));
        const Json& second = first.at("child").at(std::to_string(g.second_id));
        // A third_id of 0 means the second level must have no children. A non-zero id the tree
        // lacks is counted instead of failed.
        if (g.third_id == 0)
            EXPECT_TRUE(!second.contains("child") || second["child"].empty());
        else if (!second.contains("child") || !second["child"].contains(std::to_string(g.third_id)))
            ++outside_third;
    }
    // A few name a third level the tree lacks; the program files those in the default folder.
    EXPECT_GT(outside_third, 0);
    EXPECT_LT(outside_third, 20);
}

TEST(RequestSign, WorkedExampleEscapesAsTheProgramDoes) {
    const Fields params = {{"title", "T恤 男/XL"}, {"page", "2"}, {"perPage", "30"},
                           {"price_end", "99.5"},  {"pdd_first_id", "15"}, {"sign", "ignored"}};
    // Names sort as page, pdd_first_id, perPage, price_end, title, and sign is dropped. The values
    // join to "2153099.5T恤 男/XL". Escaping then turns the blank into "+", "/" into %2F and 恤 into
    // %E6%81%A4.
    EXPECT_EQ(standin::sign_text(params), "2153099.5T%E6%81%A4+%E7%94%B7%2FXL");
    EXPECT_EQ(standin::request_sign(params, "k"), sign_of(params, "k"));
    // With no parameters the joined text is empty, so the signature is the MD5 of the key alone.
    EXPECT_EQ(standin::request_sign({}, "abc"), codec::md5_hex("abc"));
}

TEST(RequestSign, MatchesOnlyTheRightSignature) {
    const std::string key = "demo-sign-key-123456";
    // A blank title still counts: its two spaces escape to "++" in the signed text.
    Fields params = {{"page", "1"}, {"perPage", "30"}, {"title", "  "}};
    params.emplace_back("sign", sign_of(params, key));
    EXPECT_TRUE(standin::sign_matches(params, key));
    EXPECT_FALSE(standin::sign_matches(params, "another-key-12345678"));

    Fields tampered = params;
    tampered[0].second = "2";
    EXPECT_FALSE(standin::sign_matches(tampered, key));
    // Dropping the last entry removes the sign field itself.
    Fields unsigned_params(params.begin(), params.end() - 1);
    EXPECT_FALSE(standin::sign_matches(unsigned_params, key));
}

}  // namespace
}  // namespace standin_test

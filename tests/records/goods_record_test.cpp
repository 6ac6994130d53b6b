/*
 * Checks goods_record end to end, from packed text to fields. Payloads are built here in the
 * reverse order of unpacking: UTF-8 JSON is turned into GB2312 bytes, gzipped, then
 * base64-encoded, and unpack_detail must undo all three under a byte cap. The title tests run one
 * table through the strict, lenient and workbook lookups, which sort records into shapes 1 to 4.
 * fill_null_title is fed the shape the strict lookup reports, so it must run after that lookup.
 * The picture tests cover the gallery field of each shape.
 */
#include "records/goods_record.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/charsets.h"
#include "common/codec.h"

namespace {

using namespace std::string_literals;

// A failed encoding is only a non-fatal expectation; the empty string lets the test go on and fail
// later on the bad payload.
std::string gb2312(const std::string& utf8) {
    auto bytes = charsets::encode_gb2312(utf8);
    EXPECT_TRUE(bytes) << utf8;
    return bytes.value_or("");
}

// Takes raw bytes so a test can pack byte sequences that are not valid GB2312.
std::string pack_bytes(const std::string& bytes) {
    return codec::base64_encode(codec::gzip_compress(bytes));
}

std::string pack(const std::string& utf8_json) {
    return pack_bytes(gb2312(utf8_json));
}

// Throws on malformed text, which stops the test rather than comparing against a bad record.
ordered_json js(const char* text) {
    return ordered_json::parse(text);
}

// ---- unpack_detail ----------------------------------------------------------

TEST(UnpackDetail, ArrayOfTwoRecordsGivesTheFirstInMemberOrder) {
    // The result is the first element only, and its dump keeps "z" before "a" because ordered_json
    // holds keys in the order they were read.
    const auto rec = goods_record::unpack_detail(pack(R"([{"z":"连衣裙","a":[1,2.5]},{"b":2}])"));
    ASSERT_TRUE(rec) << rec.error();
    EXPECT_EQ(rec->dump(), R"({"z":"连衣裙","a":[1,2.5]})");
}

TEST(UnpackDetail, EmptyArrayStaysAnEmptyArray) {
    // An empty array is not treated as having no first record; it is returned unchanged.
    const auto rec = goods_record::unpack_detail(pack("[]"));
    ASSERT_TRUE(rec) << rec.error();
    EXPECT_EQ(*rec, ordered_json::array());
}

TEST(UnpackDetail, BytesThatAreNotGb2312AreDropped) {
    // 0xFF never starts a character; 0xA1 before an ASCII byte loses only itself.
    const std::string bytes = "{\"t\":\"" + gb2312("中") + "\xFF" + gb2312("文") + "\xA1" + "x\"}";
    // pack_bytes is used because these bytes could not pass through gb2312() again.
    const auto rec = goods_record::unpack_detail(pack_bytes(bytes));
    ASSERT_TRUE(rec) << rec.error();
    // Only the bad bytes vanish: 0xFF is dropped, and 0xA1 is dropped without swallowing the
    // following "x".
    EXPECT_EQ((*rec)["t"], "中文x");
}

TEST(UnpackDetail, LineBreaksInBase64AndSeveralGzipMembersAreRead) {
    // The key and its value sit in separate gzip members, so the JSON is only valid if both
    // members are read and joined.
    std::string packed = codec::base64_encode(codec::gzip_compress(gb2312(R"({"商品标题":)")) +
                                              codec::gzip_compress(gb2312(R"("标题"})")));
    // The second insert counts from the string after the first one, so the breaks land at offsets
    // 8 and 20 of the grown text.
    packed.insert(8, "\r\n");
    packed.insert(20, "\n");
    const auto rec = goods_record::unpack_detail(packed);
    ASSERT_TRUE(rec) << rec.error();
    EXPECT_EQ((*rec)["商品标题"], "标题");
}

// Base64 whose last quartet is incomplete.
std::string with_wrong_padding(std::string packed) {
    // Base64 text without padding has a length that is a multiple of 4, so one more 'A' leaves one
    // spare character; stripping '=' leaves two or three.
    if (packed.back() == '=') {
        while (packed.back() == '=') packed.pop_back();
    } else {
        packed += 'A';
    }
    return packed;
}

TEST(UnpackDetail, BrokenPayloadsFail) {
    const std::string good = pack(R"({"a":1})");
    ASSERT_TRUE(goods_record::unpack_detail(good));
    // Each case breaks a different layer: base64 padding, gzip header, a stream cut at 12 bytes,
    // JSON syntax, and empty input.
    const std::string cases[] = {
        with_wrong_padding(good),
        with_wrong_padding(pack(R"({"ab":1})")),
        codec::base64_encode("not gzip at all"),
        codec::base64_encode(codec::gzip_compress("{\"a\":1}").substr(0, 12)),   // cut-off stream
        pack("{\"a\":"),                                                         // not JSON
        "",
    };
    for (const auto& packed : cases) EXPECT_FALSE(goods_record::unpack_detail(packed)) << packed;
}

TEST(UnpackDetail, MoreThanTheCapUnpackedFails) {
    // 100 bytes in all; passing with a cap of 100 and failing with 99 shows the cap allows exactly
    // its own size.
    const std::string json = std::string(99, ' ') + "1";
    EXPECT_TRUE(goods_record::unpack_detail(pack(json), 100));
    EXPECT_FALSE(goods_record::unpack_detail(pack(json), 99));

    // The default cap holds without being asked for: a small payload that
    // unpacks to more than 16 MiB (valid JSON all the same) is refused. Made of
    // gzip members of 1 MiB each, which unpack as one stream.
    const std::size_t mib = 1024 * 1024;
    // For a 16 MiB cap this gives 16 members, so the total is 16 × 1048576 + 1 = 16777217 bytes,
    // one over.
    const std::size_t members = goods_record::kMaxDetailBytes / mib;
    std::string gz;
    // Compressed once and repeated, since a megabyte of spaces shrinks to very little and keeps
    // the packed text small.
    const std::string blank_member = codec::gzip_compress(std::string(mib, ' '));
    for (std::size_t i = 0; i < members; ++i) gz += blank_member;
    gz += codec::gzip_compress("1");
    const std::string packed = codec::base64_encode(gz);
    EXPECT_LT(packed.size(), 100'000u);
    EXPECT_FALSE(goods_record::unpack_detail(packed));
    // A cap of exactly the unpacked size lets the same payload through, so the default refusal
    // came from the cap alone; the leading spaces are JSON whitespace, leaving the number 1.
    const auto fits = goods_record::unpack_detail(packed, members * mib + 1);
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_EQ(*fits, 1);
}

// ---- title lookups ------------------------------------------------------------

struct Outcome {
    // When false, shape and title are not checked.
    bool ok;
    int shape;
    // Kept as JSON text so that null and "" are told apart.
    const char* title;   // JSON text of the title
};

// One record with the expected outcome of each of the three lookups.
struct TitleCase {
    const char* what;
    const char* record;
    Outcome strict, lenient, workbook;
};

constexpr Outcome kFails{false, 0, ""};

// Reading across: strict fails whenever a key on the path is missing; lenient fills missing keys
// with "" but fails when a step is null or not an object; workbook fails for no case here. In
// shape 2 the workbook variant returns goodsName as found and never falls back to goodsDesc. A
// record with "商品大图" but no "商品标题" is shape 4 here, though the picture tests treat it as shape 3.
const TitleCase kTitleCases[] = {
    {"shape 1", R"({"store":{"initDataObj":{"goods":{"goodsName":"连衣裙","goodsDesc":"描述"}}}})",
     {true, 1, R"("连衣裙")"}, {true, 1, R"("连衣裙")"}, {true, 1, R"("连衣裙")"}},
    {"shape 2, name null", R"({"store":{"initDataObj":{"goods":{"goodsName":null,"goodsDesc":"描述"}}}})",
     {true, 2, R"("描述")"}, {true, 2, R"("描述")"}, {true, 2, "null"}},
    {"shape 2, desc null", R"({"store":{"initDataObj":{"goods":{"goodsName":null,"goodsDesc":null}}}})",
     {true, 2, "null"}, {true, 2, "null"}, {true, 2, "null"}},
    {"shape 2, no name", R"({"store":{"initDataObj":{"goods":{"goodsDesc":"描述"}}}})",
     {true, 2, R"("描述")"}, {true, 2, R"("描述")"}, {true, 2, R"("")"}},
    {"shape 2, neither", R"({"store":{"initDataObj":{"goods":{}}}})",
     {true, 2, R"("")"}, {true, 2, R"("")"}, {true, 2, R"("")"}},
    {"store without initDataObj", R"({"store":{}})", kFails, {true, 2, R"("")"}, {true, 2, R"("")"}},
    {"initDataObj without goods", R"({"store":{"initDataObj":{}}})", kFails, {true, 2, R"("")"}, {true, 2, R"("")"}},
    {"initDataObj null", R"({"store":{"initDataObj":null}})", kFails, kFails, {true, 2, R"("")"}},
    {"store not an object", R"({"store":"x"})", kFails, kFails, {true, 2, R"("")"}},
    {"shape 3", R"({"商品标题":"标题","商品大图":["p"]})", {true, 3, R"("标题")"}, {true, 3, R"("标题")"},
     {true, 3, R"("标题")"}},
    {"shape 3, null", R"({"商品标题":null})", {true, 3, "null"}, {true, 3, "null"}, {true, 3, "null"}},
    {"shape 4", R"({"goods":{"goods_name":"名称"}})", {true, 4, R"("名称")"}, {true, 4, R"("名称")"},
     {true, 4, R"("名称")"}},
    {"shape 4, null", R"({"goods":{"goods_name":null}})", {true, 4, "null"}, {true, 4, "null"}, {true, 4, "null"}},
    {"shape 4 without goods_name", R"({"goods":{}})", kFails, {true, 4, R"("")"}, {true, 4, R"("")"}},
    {"shape 4 without goods", R"({"商品大图":["p"]})", kFails, {true, 4, R"("")"}, {true, 4, R"("")"}},
    {"goods not an object", R"({"goods":[1]})", kFails, kFails, {true, 4, R"("")"}},
    {"empty array", "[]", kFails, kFails, {true, 4, R"("")"}},
    {"text", R"("store")", kFails, kFails, {true, 4, R"("")"}},
};

// ASSERT_EQ leaves only this helper; the streamed text shows the title on an unexpected success or
// the error on an unexpected failure.
void expect_outcome(const char* variant, const TitleCase& c, const Result<goods_record::TitleLookup>& got,
                    const Outcome& want) {
    SCOPED_TRACE(std::string(variant) + ": " + c.what);
    ASSERT_EQ(got.ok(), want.ok) << (got.ok() ? got->title.dump() : got.error());
    if (!want.ok) return;
    EXPECT_EQ(got->shape, want.shape);
    // Compared as parsed JSON so a null title never matches an empty string.
    EXPECT_EQ(got->title, ordered_json::parse(want.title));
}

TEST(TitleLookup, EveryShapeAndEveryVariant) {
    for (const auto& c : kTitleCases) {
        const ordered_json record = js(c.record);
        expect_outcome("strict", c, goods_record::title_lookup_strict(record), c.strict);
        expect_outcome("lenient", c, goods_record::title_lookup_lenient(record), c.lenient);
        expect_outcome("workbook", c, goods_record::title_lookup_workbook(record), c.workbook);
    }
}

// A shape-2 record with both fields null gets the title in goodsDesc while goodsName stays null; a
// non-null title yields false and no change.
TEST(NullTitleFill, StoresTheRowTitleWhereTheNullWas) {
    const struct {
        const char* record;
        const char* filled;   // nullptr: left as it is
    } cases[] = {
        {R"({"store":{"initDataObj":{"goods":{"goodsName":null,"goodsDesc":null}}}})",
         R"({"store":{"initDataObj":{"goods":{"goodsName":null,"goodsDesc":"行标题"}}}})"},
        {R"({"商品标题":null,"x":1})", R"({"商品标题":"行标题","x":1})"},
        {R"({"goods":{"goods_name":null,"y":2}})", R"({"goods":{"goods_name":"行标题","y":2}})"},
        {R"({"store":{"initDataObj":{"goods":{"goodsName":"名"}}}})", nullptr},
        {R"({"goods":{"goods_name":"有"}})", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        ordered_json record = js(c.record);
        const auto lookup = goods_record::title_lookup_strict(record);
        ASSERT_TRUE(lookup) << lookup.error();
        const bool filled = goods_record::fill_null_title(record, lookup->shape, "行标题");
        EXPECT_EQ(filled, c.filled != nullptr);
        // Comparing dumps also checks that key order survives the fill.
        EXPECT_EQ(record.dump(), js(c.filled ? c.filled : c.record).dump());
    }
}

// ---- pictures -------------------------------------------------------------------

TEST(Pictures, FirstPictureAndPreviewListOfEachShape) {
    // first_picture wants an object with a string "url", but picture_list also takes plain
    // strings, and any entry without a string url becomes "". In the topGallery shapes the list
    // drops entries whose type is the number 6; the first picture ignores type, so "d1" is found
    // while the list is empty. A "store" key takes precedence over "商品大图", even when it has no
    // goods, and a non-array "商品大图" or a null image_url gives nothing.
    const struct {
        const char* record;
        std::optional<std::string> first;
        std::vector<std::string> list;
    } cases[] = {
        // type 6 (also written 6.0) is left out; the text "6" is not the number.
        {R"({"store":{"initDataObj":{"goods":{"goodsName":"n","topGallery":[
             {"url":"u1","type":1},{"url":"u6","type":6},{"type":2},{"url":"u60","type":6.0},
             {"url":"u7","type":"6"},{"url":5}]}}}})",
         "u1", {"u1", "", "u7", ""}},
        {R"({"store":{"initDataObj":{"goods":{"goodsName":null,"topGallery":[{"url":"d1","type":6}]}}}})", "d1", {}},
        // "商品大图" alone makes a shape-3 record for pictures.
        {R"({"商品大图":["p1","p2",7]})", "p1", {"p1", "p2", ""}},
        {R"({"goods":{"goods_name":"n","image_url":"i4","gallery":["g1",{"url":"g2"}]}})", "i4", {"g1", "g2"}},
        {R"({"store":{"initDataObj":{"goods":{"topGallery":[]}}}})", std::nullopt, {}},
        {R"({"store":{"initDataObj":{"goods":{"topGallery":["u"]}}}})", std::nullopt, {"u"}},
        {R"({"store":{"initDataObj":{}},"商品大图":["p"]})", std::nullopt, {}},
        {R"({"商品大图":[]})", std::nullopt, {}},
        {R"({"商品大图":"p1"})", std::nullopt, {}},
        {R"({"goods":{"image_url":null}})", std::nullopt, {}},
        {R"({"other":1})", std::nullopt, {}},
        {"[]", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        const ordered_json record = js(c.record);
        EXPECT_EQ(goods_record::first_picture(record), c.first);
        EXPECT_EQ(goods_record::picture_list(record), c.list);
    }
}

}  // namespace

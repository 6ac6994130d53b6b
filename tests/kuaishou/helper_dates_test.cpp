/*
 * Table-driven tests of Helper's date and category helpers. format_date must cut a text at its
 * first space. get_ultimate_ids must collect the leaf ids of a category tree. timestamp_to_date is
 * run under a fixed time zone set by the InZone fixture. replace_presale_in_dict must blank object
 * members in place. Each case prints its input when it fails.
 */
#include "kuaishou/helper.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(FormatDate, TextBeforeTheFirstBlank) {
    Helper helper;
    struct Case {
        ordered_json in;
        ordered_json out;
    } cases[] = {
        {"2024-05-01 12:30:00", "2024-05-01"}, {"2024-05-01", "2024-05-01"}, {" 2024-05-01", ""},
        {"2024-05-01\t12:30", "2024-05-01\t12:30"}, {nullptr, nullptr}, {20240501, 20240501},
    };
    // The cases say: a string is cut at its first space, a leading space leaves nothing, and a tab
    // is not a cut point. Null and numbers come back unchanged.
    for (const auto& c : cases) EXPECT_EQ(helper.format_date(c.in), c.out) << c.in;
}

// A node whose normalCategories is a non-empty array is replaced by the leaves of its children. A
// node with an empty array, or with null, 0, "" or {}, counts as a leaf. For example, 1 holds 2
// and 3, 3 holds 4, and 5 is empty, giving [2,4,5]. Ids of any JSON type are kept.
TEST(GetUltimateIds, LeavesDepthFirstInOrder) {
    Helper helper;
    struct Case {
        const char* tree;
        const char* ids;
    } cases[] = {
        {"[]", "[]"},
        {R"([{"id": 1, "normalCategories": [{"id": 2}, {"id": 3, "normalCategories": [{"id": 4}]}]},
             {"id": 5, "normalCategories": []}])",
         "[2,4,5]"},
        {R"([{"id": "a", "normalCategories": null}, {"id": 7, "normalCategories": 0},
             {"id": 8.5, "normalCategories": ""}, {"id": [9], "normalCategories": {}}])",
         R"(["a",7,8.5,[9]])"},
    };
    for (const auto& c : cases) EXPECT_EQ(helper.get_ultimate_ids(ordered_json::parse(c.tree)).dump(), c.ids) << c.tree;

    // Each of these must throw HelperError: a top level that is not an array, a node without an
    // id, a bare number as a node, an object as the children, and a string among the children.
    for (const char* bad : {R"({"id": 1})", R"([{"name": "no id"}])", R"([5])", R"([{"id": 1, "normalCategories": {"a": 1}}])",
                            R"([{"id": 1, "normalCategories": [{"id": 2}, "x"]}])"}) {
        EXPECT_THROW(helper.get_ultimate_ids(ordered_json::parse(bad)), HelperError) << bad;
    }
}

// Runs in a fixed zone eight hours east of UTC, restored afterwards.
class InZone : public ::testing::Test {
protected:
    // The previous TZ, and whether it was set at all, so TearDown can restore it or unset it.
    std::string old;
    bool had = false;
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) {
            old = tz;
            had = true;
        }
        setenv("TZ", "CST-8", 1);
        // tzset makes the C library reread TZ; without it, local-time conversions would keep using
        // the old zone.
        tzset();
    }
    void TearDown() override {
        if (had) setenv("TZ", old.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
};

using TimestampToDate = InZone;

TEST_F(TimestampToDate, LocalTimeInTheFormat) {
    Helper helper;
    struct Case {
        double ts;
        bool ms;
        const char* format;
        const char* out;
    } cases[] = {
        {0, false, "%Y-%m-%d %H:%M:%S", "1970-01-01 08:00:00"},
        {1700000000, false, "%Y-%m-%d %H:%M:%S", "2023-11-15 06:13:20"},
        {1700000000999, true, "%Y-%m-%d %H:%M:%S", "2023-11-15 06:13:20"},
        {1700000000999, true, "%H:%M:%S.%f", "06:13:20.999000"},
        {1500, true, "%S.%f", "01.500000"},
        {1.0000004, false, "%S.%f", "01.000000"},
        {1.9999996, false, "%S.%f", "02.000000"},
        {-1.5, false, "%Y-%m-%d %H:%M:%S.%f", "1970-01-01 07:59:58.500000"},
        {0, false, "%Y%z%Z %% %d", "1970 % 01"},
        {0, false, "", ""},
    };
    // The cases show the expected results. Epoch 0 appears as 08:00 local time. With ms set,
    // 1700000000999 is read as milliseconds, and %f prints microseconds, so 999 ms gives 999000.
    // %f rounds to the microsecond, and 1.9999996 carries into the seconds as 02.000000. -1.5
    // gives 07:59:58.500000. %z and %Z print nothing, while %% prints %.
    for (const auto& c : cases) EXPECT_EQ(helper.timestamp_to_date(c.ts, c.ms, c.format), c.out) << c.ts << " " << c.format;
    // A milliseconds value read as seconds lies tens of thousands of years ahead.
    EXPECT_THROW(helper.timestamp_to_date(1700000000999), HelperError);
}

TEST(ReplacePresaleInDict, BlanksMembersOfObjectsButNotOfArrays) {
    Helper helper;
    ordered_json record = ordered_json::parse(R"({
        "title": "热卖 预售 连衣裙", "n": 3,
        "inner": {"desc": "7天预售", "keep": "现货"},
        "tags": ["预售", {"t": "预售"}]
    })");
    // The helper must return a reference to the same object it was given, not a copy.
    ordered_json& same = helper.replace_presale_in_dict(record);
    EXPECT_EQ(&same, &record);
    // String members of objects that contain the marker text become empty, nested objects
    // included. Strings inside arrays, and objects inside arrays, are left alone, and so is the
    // number.
    EXPECT_EQ(record.dump(), ordered_json::parse(R"({
        "title": "", "n": 3, "inner": {"desc": "", "keep": "现货"}, "tags": ["预售", {"t": "预售"}]
    })").dump());
    for (ordered_json bad : {ordered_json(nullptr), ordered_json::array({"预售"}), ordered_json("预售")})
        EXPECT_THROW(helper.replace_presale_in_dict(bad), HelperError) << bad;
}

}  // namespace

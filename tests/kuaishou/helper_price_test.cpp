/*
 * Tests Helper's rules driven by config files: the price markup, title keyword rules, keyword
 * matching and the fen conversion. Each fixture test runs inside a temporary working directory
 * that has a config folder. process_price reads config/setting.json and title_handle reads
 * config/keyword.json on each call, so rewriting a file between calls changes the next result.
 * Failures arrive as HelperError, and failure_kind reduces them to their Kind (File, Json, Type,
 * Value or Key) so whole tables of broken inputs can be checked in one loop.
 */
#include "kuaishou/helper.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace {

using Kind = HelperError::Kind;

// A working directory with config/setting.json and config/keyword.json.
class ConfigDir : public ::testing::Test {
protected:
    TempDir dir;
    // Declared after dir, so the directory exists before the working directory moves into it, and
    // the move is undone before the directory is destroyed.
    ScopedWorkdir cwd{dir.path()};
    Helper helper;

    void SetUp() override { std::filesystem::create_directories(dir / "config"); }
    void settings(const std::string& json) { write_file(dir / "config" / "setting.json", json); }
    void rules(const std::string& json) { write_file(dir / "config" / "keyword.json", json); }

    // Runs f and returns the Kind of the HelperError it throws. If nothing is thrown, the test is
    // marked failed and Request is returned only so the function has a value.
    template <class F>
    Kind failure_kind(F&& f) {
        try {
            f();
        } catch (const HelperError& e) {
            return e.kind();
        }
        ADD_FAILURE() << "no error";
        return Kind::Request;
    }
};

using ProcessPrice = ConfigDir;

// Each case applies the percentage, then the addition, then the subtraction, rounding to two
// places after each step. For example, 59.9 × 1.2 = 71.88, plus 3 is 74.88, minus 0.5 is 74.38.
// Text values for add and subtract are parsed even with spaces or an underscore ("1_0" is 10), and
// 0.125 rounds to 0.12 because ties go to even.
TEST_F(ProcessPrice, MarksUpWithRoundingAfterEachStep) {
    struct Case {
        const char* settings;
        ordered_json price;
        double expected;
    } cases[] = {
        {R"({"price_percentage": 10, "price_add": 5, "price_subtract": 2})", 100, 113.0},
        {R"({"price_percentage": 20, "price_add": 3, "price_subtract": 0.5})", 59.9, 74.38},
        {"{}", 12, 12.0},
        {"{}", 0.125, 0.12},     // tie to even
        {"{}", 0.375, 0.38},
        {"{}", 2.675, 2.67},     // held as slightly less
        {R"({"price_percentage": -20})", 100, 80.0},
        {R"({"price_add": " 1.5 "})", 10, 11.5},
        {R"({"price_add": "1.5", "price_subtract": "2"})", 10, 9.5},
        {R"({"price_percentage": 12.5, "other": "ignored"})", 8, 9.0},
        {R"({"price_subtract": "1_0"})", 20, 10.0},
    };
    for (const auto& c : cases) {
        settings(c.settings);
        EXPECT_DOUBLE_EQ(helper.process_price(c.price), c.expected) << c.settings << " " << c.price;
    }
}

// Only the add and subtract values accept text: a text percentage is a Type error, and text that
// does not parse is a Value error. A text price or a settings file that is not an object gives
// Type. Broken JSON and a leading byte-order mark both give Json.
TEST_F(ProcessPrice, RefusesWhatIsNotANumber) {
    struct Case {
        const char* settings;
        ordered_json price;
        Kind kind;
    } cases[] = {
        {R"({"price_percentage": "10"})", 100, Kind::Type},
        {R"({"price_percentage": null})", 100, Kind::Type},
        {R"({"price_percentage": [10]})", 100, Kind::Type},
        {R"({"price_add": "abc"})", 100, Kind::Value},
        {R"({"price_subtract": "1.5.0"})", 100, Kind::Value},
        {R"({"price_add": null})", 100, Kind::Type},
        {R"({"price_subtract": {}})", 100, Kind::Type},
        {"{}", "100", Kind::Type},
        {"[1, 2]", 100, Kind::Type},
        {"{not json", 100, Kind::Json},
        {"\xEF\xBB\xBF{}", 100, Kind::Json},
    };
    for (const auto& c : cases) {
        settings(c.settings);
        EXPECT_EQ(failure_kind([&] { helper.process_price(c.price); }), c.kind) << c.settings << " " << c.price;
    }
}

TEST_F(ProcessPrice, ReadsTheFileAtEveryCallAndFailsWithoutIt) {
    // With no settings file the call fails with File. The rewrites after it show that the file is
    // not cached between calls.
    EXPECT_EQ(failure_kind([&] { helper.process_price(10); }), Kind::File);
    settings(R"({"price_add": 1})");
    EXPECT_DOUBLE_EQ(helper.process_price(10), 11.0);
    settings(R"({"price_add": 2})");
    EXPECT_DOUBLE_EQ(helper.process_price(10), 12.0);
}

// Truth values are numbers to the markup, the rules and the fen conversion:
// true counts as 1 and false as 0, and no JSON library error gets out.
TEST_F(ConfigDir, TruthValuesCountAsOneAndZero) {
    struct Markup {
        const char* settings;
        ordered_json price;
        double expected;
    } markups[] = {
        {R"({"price_percentage": true})", 100, 101.0},
        {R"({"price_percentage": false, "price_add": true, "price_subtract": false})", 10, 11.0},
        {R"({"price_subtract": true})", 10, 9.0},
        {"{}", true, 1.0},
        {"{}", false, 0.0},
    };
    for (const auto& c : markups) {
        settings(c.settings);
        try {
            EXPECT_DOUBLE_EQ(helper.process_price(c.price), c.expected) << c.settings << " " << c.price;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.settings << " " << c.price << ": " << e.what();
        }
    }

    // A type of true acts as type 1 and removes the keyword; false is type 0, which is not a known
    // type, so the title is emptied.
    struct Rule {
        const char* rules;
        const char* expected;
    } titles[] = {
        {R"({"裙": {"type": true}})", "长"},    // type 1: removed
        {R"({"裙": {"type": false}})", ""},     // no known type: emptied
    };
    for (const auto& c : titles) {
        rules(c.rules);
        try {
            EXPECT_EQ(helper.title_handle("长裙"), c.expected) << c.rules;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.rules << ": " << e.what();
        }
    }

    try {
        // true is 1 fen, which is 0.01 yuan.
        EXPECT_DOUBLE_EQ(helper.fen_to_yuan(true), 0.01);
        EXPECT_DOUBLE_EQ(helper.fen_to_yuan(false), 0.0);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "fen_to_yuan: " << e.what();
    }
}

TEST(CheckTextContains, SetOfMatchingKeywords) {
    Helper helper;
    // Each result pairs whether any keyword occurs with the matching keywords, without duplicates
    // and in first-seen order. Matching is case-sensitive, and an empty keyword always matches.
    EXPECT_EQ(helper.check_text_contains("abc", {}), std::make_pair(false, std::vector<std::string>{}));
    EXPECT_EQ(helper.check_text_contains("新款连衣裙", {"连衣裙", "裤", "连衣裙", "新"}),
              std::make_pair(true, std::vector<std::string>{"连衣裙", "新"}));
    EXPECT_EQ(helper.check_text_contains("Dress", {"dress"}), std::make_pair(false, std::vector<std::string>{}));
    EXPECT_EQ(helper.check_text_contains("x", {""}), std::make_pair(true, std::vector<std::string>{""}));
}

using TitleHandle = ConfigDir;

TEST_F(TitleHandle, AppliesEachRuleTypeInFileOrder) {
    // Type 1 removes every occurrence, type 2 or any unknown or text type empties the title, and
    // type 3 replaces the keyword with "keyword". Whether a rule applies is decided against the
    // original title, and the rules then run in file order on the changing text. So "AB" becomes
    // "BCB" and then "C", while "A" becomes "B" and stays "B". Spaces are kept, and titles are cut
    // to 30 characters.
    struct Case {
        const char* rules;
        const char* title;
        const char* expected;
    } cases[] = {
        {R"({"包邮": {"type": 1}})", " 包邮 连衣裙 包邮", "  连衣裙 "},
        {R"({"包邮": {"type": 1.0}})", "包邮裙", "裙"},
        {R"({"仿": {"type": 2}, "裙": {"type": 1}})", "仿款裙", ""},
        {R"({"裙": {"type": 1}, "仿": {"type": "1"}})", "仿款裙", ""},   // a text type empties
        {R"({"裙": {"type": 7}})", "长裙", ""},
        {R"({"旧": {"type": 3, "keyword": "新"}})", "旧款旧色", "新款新色"},
        // The replacement is not matched again, but a later matched rule works on it.
        {R"({"A": {"type": 3, "keyword": "BC"}, "B": {"type": 1}})", "AB", "C"},
        {R"({"A": {"type": 3, "keyword": "B"}, "B": {"type": 1}})", "A", "B"},
        // A keyword an earlier rule removed changes nothing; type 2 still empties.
        {R"({"AB": {"type": 1}, "B": {"type": 3, "keyword": "x"}})", "AB", ""},
        {R"({"AB": {"type": 1}, "B": {"type": 2}})", "AB", ""},
        {R"({"": {"type": 2}, "裙": {"type": 1}})", "长裙", "长"},         // empty keyword never applied
        {R"({"裤": {}, "裙": "not read"})", "长衣", "长衣"},                 // unmatched rules are not read
        {"{}", "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五",
         "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十"},
        {R"({"X": {"type": 1}})", "  短标题  ", "  短标题  "},
    };
    for (const auto& c : cases) {
        rules(c.rules);
        EXPECT_EQ(helper.title_handle(c.title), c.expected) << c.rules << " " << c.title;
    }
}

// Only rules whose keyword matches are read, so each case uses a keyword that occurs in the title.
// A missing type, or type 3 without a keyword, gives Key. A non-text keyword, a non-object rule or
// an array file gives Type, and truncated JSON gives Json.
TEST_F(TitleHandle, BrokenMatchedRulesFail) {
    struct Case {
        const char* rules;
        Kind kind;
    } cases[] = {
        {R"({"裙": {"keyword": "x"}})", Kind::Key},
        {R"({"裙": {"type": 3}})", Kind::Key},
        {R"({"裙": {"type": 3, "keyword": 5}})", Kind::Type},
        {R"({"裙": [1]})", Kind::Type},
        {R"(["裙"])", Kind::Type},
        {R"({"裙": )", Kind::Json},
    };
    for (const auto& c : cases) {
        rules(c.rules);
        EXPECT_EQ(failure_kind([&] { helper.title_handle("长裙"); }), c.kind) << c.rules;
    }
    // With the rules file removed, the call fails with File.
    std::filesystem::remove(dir / "config" / "keyword.json");
    EXPECT_EQ(failure_kind([&] { helper.title_handle("长裙"); }), Kind::File);
}

}  // namespace

/*
 * Checks how filter words are parsed from text, read from a file, seeded and saved. Parsing splits
 * on LF, CRLF and lone CR, strips white space from the text as a whole but not from each line,
 * drops empty lines and ignores a leading byte-order mark. A file that is missing, is a folder or
 * cannot be decoded gives no words, and saving writes platform line ends with one after the last
 * line.
 */
#include "records/filter_words.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json_text.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

namespace {

TEST(FilterWords, ParseRules) {
    struct Case { const char* name; std::string text; Words words; };
    // E.g. "  \n a b \n c\t\n\n" is stripped as a whole to "a b \n c", which splits into "a b "
    // and " c": inner blanks survive.
    const std::vector<Case> cases = {
        {"lf", "莆田\n假货", {"莆田", "假货"}},
        {"crlf", "莆田\r\n假货\r\n", {"莆田", "假货"}},
        {"cr", "莆田\r假货\r", {"莆田", "假货"}},
        {"mixed", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"empty lines dropped", "a\n\n\r\n\rb", {"a", "b"}},
        {"whole text stripped, inner blanks kept", "  \n a b \n c\t\n\n", {"a b ", " c"}},
        {"blank inner line is a word", "a\n  \nb", {"a", "  ", "b"}},
        {"byte-order mark ignored", "\xEF\xBB\xBF" "莆田\n", {"莆田"}},
        {"only white space", " \r\n\t\n", {}},
        {"empty", "", {}},
    };
    // Each failure message names its case.
    for (const auto& c : cases) EXPECT_EQ(parse_filter_words(c.text), c.words) << c.name;
}

TEST(FilterWords, ReadMissingOrUnreadableGivesNoWords) {
    TempDir dir;
    // GB18030 (Notepad's "ANSI" on a Chinese Windows) reads as its words;
    // bytes that are neither it nor UTF-8 read as nothing.
    write_file(dir / "gbk.txt", "\xBC\xD9\xBB\xF5\r\n\xC6\xCE\xCC\xEF");
    // The text form joins the decoded words with LF, whatever line ends the file had.
    EXPECT_EQ(read_filter_words(dir / "gbk.txt"), (Words{"假货", "莆田"}));
    EXPECT_EQ(read_filter_words_text(dir / "gbk.txt"), "假货\n莆田");
    write_file(dir / "garbled.txt", "ok\n\xFF\xFE\x80");
    // A file that decodes only in part gives no words at all, not the readable first line.
    EXPECT_TRUE(read_filter_words(dir / "garbled.txt").empty());
    EXPECT_FALSE(read_filter_words_text(dir / "garbled.txt"));

    // Nothing has been written under this name in this folder.
    EXPECT_TRUE(read_filter_words(dir / "filter_words.txt").empty());
    EXPECT_FALSE(read_filter_words_text(dir / "filter_words.txt"));
    fs::create_directory(dir / "folder.txt");
    EXPECT_TRUE(read_filter_words(dir / "folder.txt").empty());
    EXPECT_FALSE(read_filter_words_text(dir / "folder.txt"));
}

TEST(FilterWords, EnsureCreatesOnlyWhenMissing) {
    TempDir dir;
    const fs::path file = dir / "filter_words.txt";
    // The seed is written as is when the file is missing.
    ASSERT_TRUE(ensure_filter_words_file(file, "莆田"));
    EXPECT_EQ(read_file(file), "莆田");   // no line end after the seed
    EXPECT_EQ(read_filter_words(file), Words{"莆田"});

    write_file(file, "a\nb\n");
    // An existing file is kept even when the seed is empty.
    ASSERT_TRUE(ensure_filter_words_file(file, ""));
    EXPECT_EQ(read_file(file), "a\nb\n");

    const fs::path empty = dir / "empty.txt";
    // An empty seed still creates an empty file.
    ASSERT_TRUE(ensure_filter_words_file(empty, ""));
    EXPECT_TRUE(fs::exists(empty));
    EXPECT_EQ(read_file(empty), "");

    // Missing parent folders are not made; the call fails instead.
    EXPECT_FALSE(ensure_filter_words_file(dir / "no" / "such" / "filter_words.txt", "x"));
}

TEST(FilterWords, SaveAddsOneLineEndAndReadersIgnoreIt) {
    TempDir dir;
    const fs::path file = dir / "filter_words.txt";
    const std::string nl(json_text::platform_newline());
    ASSERT_TRUE(save_filter_words(file, "莆田\n假货"));
    // Each line ends with the platform newline, the last one included.
    EXPECT_EQ(read_file(file), "莆田" + nl + "假货" + nl);

    // Loading into the editor and saving unchanged adds one more line end.
    const std::string loaded = *read_filter_words_text(file);
    ASSERT_TRUE(save_filter_words(file, loaded));
    EXPECT_EQ(read_file(file), "莆田" + nl + "假货" + nl + nl);
    // The extra line end reads as an empty line, which parsing drops.
    EXPECT_EQ(read_filter_words(file), (Words{"莆田", "假货"}));
}

TEST(FilterWords, SaveFailsOnADirectoryAndLeavesItAlone) {
    TempDir dir;
    const fs::path file = dir / "filter_words.txt";
    fs::create_directory(file);
    EXPECT_FALSE(save_filter_words(file, "a"));
    EXPECT_TRUE(fs::is_directory(file));
    // No temporary file is left behind.
    int entries = 0;
    // Only the folder that stood in for the file is left in the temporary directory.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1);
}

}  // namespace

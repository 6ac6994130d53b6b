// Boxes never carry a huge text from outside.
#include <gtest/gtest.h>

#include <string>

#include "common/dialogs.h"
#include "common/text_rules.h"
#include "dialog_recorder.h"

TEST(Dialogs, BoxTextsAreCutToTheirFirstCharacters) {
    auto& recorder = DialogRecorder::install();
    std::string huge;
    for (int i = 0; i < 300000; ++i) huge += "错";   // about 900 KB, as a failure message could be
    dialogs().error(nullptr, "错误提示", huge);
    dialogs().info(nullptr, "信息提示", "短文本");
    const auto seen = recorder.taken();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(text_rules::code_point_count(seen[0].text), kMaxBoxText);
    EXPECT_EQ(seen[0].text, text_rules::cut_code_points(huge, kMaxBoxText));
    EXPECT_EQ(seen[1].text, "短文本");
    EXPECT_EQ(seen[1].title, "信息提示");
}

// The program folder is where the running file lives, not the working directory.
#include <gtest/gtest.h>

#include "platform/program_folder.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

TEST(ProgramFolder, IsTheRunningFilesFolderUnlessOverridden) {
    TempDir elsewhere;
    ScopedWorkdir cwd(elsewhere.path());
    const fs::path folder = platform::program_folder();
    EXPECT_NE(folder, fs::current_path());
    EXPECT_TRUE(fs::exists(folder / "store_kv_cache_test")) << folder;

    platform::set_program_folder_for_tests(elsewhere.path());
    EXPECT_EQ(platform::program_folder(), elsewhere.path());
    platform::set_program_folder_for_tests({});
    EXPECT_EQ(platform::program_folder(), folder);
}

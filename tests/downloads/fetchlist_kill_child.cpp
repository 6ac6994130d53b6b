// Runs one download over the store in the folder given, slowly enough for the
// test to kill it midway; with "named", staging every file under a temporary
// name, as where unnamed files are not available.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string_view>
#include <thread>

#include "common/atomic_file.h"
#include "downloads/fetchlist_worker.h"
#include "platform/program_folder.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) return 2;
    const std::filesystem::path dir = argv[1];
    if (argc == 3 && std::string_view(argv[2]) == "named") atomic_file_testing::stage_named_only(true);
    std::filesystem::current_path(dir);
    platform::set_program_folder_for_tests(dir);
    auto db = std::make_shared<SQLiteCache>(dir / "cache.db");
    auto rows = db->get_table_content("down");
    if (!rows) return 3;
    fetchlist::FetchRun::Callbacks calls;
    // Between the file and its store writes, where a kill hurts most.
    calls.handled = [](const fetchlist::Handled&) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
    fetchlist::FetchRun run(db, rows.value(), std::nullopt, calls);
    run.start();
    run.join();
    return 0;
}

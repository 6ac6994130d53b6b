// Runs one download over the store in the folder given, slowly enough for the
// test to kill it midway.
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "downloads/fetchlist_worker.h"
#include "platform/program_folder.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path dir = argv[1];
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

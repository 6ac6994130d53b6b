// Runs one history export in the folder given against the service address
// in its settings file, slowly enough for the test to kill it midway.
#include <chrono>
#include <filesystem>
#include <thread>

#include "downloads/archive_export.h"
#include "platform/program_folder.h"
#include "store/settings.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path dir = argv[1];
    std::filesystem::current_path(dir);
    platform::set_program_folder_for_tests(dir);
    if (!Settings::load_from(dir / "settings.json")) return 3;
    std::atomic<bool> settled{false};
    archive::ArchiveExport::Callbacks calls;
    // Between one file and the next, so that the kill lands amid the writing.
    calls.counted = [](std::int64_t, std::int64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
    calls.settled = [&] { settled = true; };
    archive::ArchiveExport exporter(std::nullopt, ordered_json::object(), calls);
    if (!exporter.start()) return 4;
    while (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 0;
}

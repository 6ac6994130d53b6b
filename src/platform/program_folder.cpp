/*
 * Finds the folder that holds the running executable, with links resolved, and lets tests replace
 * it. The override sits behind a mutex and is checked on every call, so setting it or clearing it
 * takes effect at once. The real folder is worked out once and then cached.
 */
#include "platform/program_folder.h"

#include <mutex>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace platform {
namespace {

std::mutex g_mutex;
fs::path g_override;

fs::path running_program_folder() {
    std::error_code ec;
#ifdef _WIN32
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return fs::current_path(ec);
        // A count equal to the buffer size means the name was cut off. For example, a
        // 300-character path in the first 260-slot buffer goes round the loop again with 520
        // slots.
        if (n < buf.size()) {
            const fs::path exe(std::wstring(buf.data(), n));
            const fs::path resolved = fs::weakly_canonical(exe, ec);
            return (ec ? exe : resolved).parent_path();
        }
        buf.resize(buf.size() * 2);  // the name was cut; try a larger buffer
    }
#else
    const fs::path exe = fs::canonical("/proc/self/exe", ec);
    if (!ec) return exe.parent_path();
    return fs::current_path(ec);
#endif
}

}  // namespace

fs::path program_folder() {
    {
        std::lock_guard lock(g_mutex);
        if (!g_override.empty()) return g_override;
    }
    // The program file does not move while it runs.
    static const fs::path folder = running_program_folder();
    return folder;
}

void set_program_folder_for_tests(const fs::path& folder) {
    std::lock_guard lock(g_mutex);
    g_override = folder;
}

}  // namespace platform

// Copying the unpacked package over the program folder.
#include <algorithm>
#include <vector>

#include "common/error_text.h"
#include "common/ascii.h"
#include "common/diagnostics.h"
#include "common/paths.h"
#include "startup/updater.h"

namespace fs = std::filesystem;

namespace updater {
namespace {

// An empty tail always matches; the size check comes first so that compare never starts before the
// beginning of s.
bool ends_with(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Names compare without regard to case where the file system does.
std::string name_key(const fs::path& p) {
#ifdef _WIN32
    // Windows names are lower-cased, so "Settings.JSON" and "settings.json" give the same key; on
    // other systems the text is compared exactly.
    return ascii::lower(path_text(p));
#else
    return path_text(p);
#endif
}

#ifdef _WIN32
// Suffix printed after each skipped file's line; the text differs only by platform.
constexpr const char* kLeftToScript = "（将由VBS替换）";
#else
constexpr const char* kLeftToScript = "（将由重启脚本替换）";
#endif

}  // namespace

// Only the first component of the normalised relative path is checked, so "download/a.zip" and
// "cache.db" are kept but "sub/cache.db" is replaced; an empty path is never user data.
bool user_data_path(const fs::path& relative) {
    // The store with its log, index, rollback journal and lock: a file put
    // beside the running store from elsewhere (a journal, say) would be taken
    // for its own, and writing any of them ends the program's locks on it.
    static const char* const kUserData[] = {
        "cache.db", "cache.db-wal", "cache.db-shm", "cache.db-journal", "cache.db.lock",
        "my_cache", "filter_words.txt", "settings.json", "pdd_category.json", "nav.json",
        "download", "pdd", "tb"};
    // Normalising drops a leading "./", which would otherwise become the first component and hide
    // the real one.
    const fs::path normal = relative.lexically_normal();
    if (normal.empty()) return false;
    const fs::path first = *normal.begin();
    const std::string key = name_key(first);
    return std::any_of(std::begin(kUserData), std::end(kUserData), [&](const char* n) { return key == n; });
}

bool left_to_script(const fs::path& relative, const std::string& program_name) {
    // Extensions are matched on the lower-cased file name only, so "LIB.DLL" is left, while a
    // folder named "x.dll" does not count.
    const std::string name = ascii::lower(path_text(relative.filename()));
    if (ends_with(name, ".exe") || ends_with(name, ".pyd") || ends_with(name, ".dll")) return true;
#ifdef _WIN32
    (void)program_name;
    return false;
#else
    // A shared library or the program file in use cannot be rewritten safely
    // while the program runs.
    if (ends_with(name, ".so") || name.find(".so.") != std::string::npos) return true;
    // The whole relative path text must equal program_name, so a file of that name in a subfolder
    // is replaced; an empty program_name never matches.
    return !program_name.empty() && path_text(relative) == program_name;
#endif
}

// Every regular file is listed before anything is copied, then handled one by one; the first
// failure returns at once and leaves the files already copied in place. Progress moves from 60 to
// 90.
Status _replace_files(const fs::path& source, const fs::path& target, const std::string& program_name,
                      const Progress& progress) {
    std::error_code ec;
    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) files.push_back(it->path());
    }
    if (ec) return Status::fail("无法列出 " + path_text(source) + ": " + file_error_text(ec));
    // At least 1, so the progress division never divides by zero.
    const std::size_t count = std::max<std::size_t>(files.size(), 1);

    for (std::size_t i = 0; i < files.size(); ++i) {
        const fs::path relative = files[i].lexically_relative(source);
        const std::string shown = path_text(relative);
        const fs::path destination = target / relative;
        // Folders are created even for kept or skipped files.
        fs::create_directories(destination.parent_path(), ec);
        if (ec) return Status::fail("无法创建文件夹 " + path_text(destination.parent_path()) + ": " + file_error_text(ec));
        // User data is tested first, so a kept name wins even if it also ends in ".exe".
        if (user_data_path(relative)) {
            print_line("保留用户数据: " + shown);
        } else if (left_to_script(relative, program_name)) {
            print_line("跳过锁定文件: " + shown + kLeftToScript);
        } else {
            fs::copy_file(files[i], destination, fs::copy_options::overwrite_existing, ec);
            // The replaced file takes the package file's modification time; an error from the copy
            // or the time calls fails the whole run.
            if (!ec) fs::last_write_time(destination, fs::last_write_time(files[i], ec), ec);
            if (ec) return Status::fail("无法替换 " + shown + ": " + file_error_text(ec));
            print_line("已替换: " + shown);
        }
        // With 4 files, after the second one: 60 + 2*30/4 = 75.
        progress.set(60 + static_cast<int>((i + 1) * 30 / count));
    }
    return {};
}

// Only the top level of the extracted folder is searched, case-insensitively for ".exe"; the
// result is joined to exe_root, not to the extracted folder. A listing error just ends the
// listing, falling back to program_name.
fs::path program_to_start(const fs::path& extracted, const fs::path& exe_root, const std::string& program_name) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(extracted, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(path_text(it->path().filename()));
    // Sorting makes the pick independent of directory order; it is byte order, so "B.exe" comes
    // before "a.exe".
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (ends_with(ascii::lower(name), ".exe")) {
            print_line("找到新版本exe: " + name);
            return exe_root / utf8_path(name);
        }
    }
    return exe_root / utf8_path(program_name);
}

}  // namespace updater

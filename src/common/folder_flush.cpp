// Folder entries on the disk: the folders that receive files, and the
// folders the program made on the way to them.
#include "common/atomic_file.h"
#include "common/error_text.h"
#include "common/flush_pool.h"
#include "common/locked_set.h"
#include "common/paths.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::function<void(const fs::path&)>& folder_flush_hook() {
    static std::function<void(const fs::path&)> hook;
    return hook;
}

// Folders that make_folders made whose entry in their parent is not yet
// known to be on the disk. Kept until a flush of the parent succeeds.
using MadeFolders = LockedSet<fs::path>;
MadeFolders& made_folders() {
    static MadeFolders made;
    return made;
}

fs::path folder_key(const fs::path& folder) {
    std::error_code ec;
    fs::path key = fs::absolute(folder, ec);
    if (ec) key = folder;
    key = key.lexically_normal();
    if (!key.has_filename() && key.has_parent_path() && key != key.root_path()) key = key.parent_path();
    return key;
}

Status flush_folder(const fs::path& folder) {
#ifndef _WIN32
    // A name linked or renamed in is on the disk only once its folder is.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Status::fail(path_text(folder) + ": " + file_error_text(errno));
    const int r = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (r != 0) return Status::fail(path_text(folder) + ": " + file_error_text(err));
#endif
    // Windows: MoveFileEx with MOVEFILE_WRITE_THROUGH has put the name on the
    // disk already, and a folder made there is written through by the system.
    if (const auto& hook = folder_flush_hook()) {
        static std::mutex one_at_a_time;
        std::lock_guard lock(one_at_a_time);
        hook(folder);
    }
    return {};
}

}  // namespace

std::future<Status> flush_folders_async(const std::vector<fs::path>& files) {
    std::set<fs::path> folders;
    for (const fs::path& f : files) folders.insert(f.parent_path().empty() ? fs::path(".") : f.parent_path());
    // A folder made on the way counts once, with the first files inside it:
    // its parent is flushed along, and so on up while the parent was made too.
    std::vector<fs::path> made;
    {
        MadeFolders& m = made_folders();
        std::lock_guard lock(m.mu);
        if (!m.items.empty()) {
            for (const fs::path& folder : std::set<fs::path>(folders)) {
                for (fs::path key = folder_key(folder); m.items.count(key); key = key.parent_path()) {
                    made.push_back(key);
                    folders.insert(key.parent_path());
                }
            }
        }
    }
    std::vector<std::function<Status()>> jobs;
    for (const fs::path& folder : folders) jobs.emplace_back([folder] { return flush_folder(folder); });
    if (made.empty()) return flush_pool::run_all(std::move(jobs));
    // Forgotten only once their parents are on the disk; a caller that sees
    // them meanwhile flushes the parents again.
    return flush_pool::run_all(std::move(jobs), [made = std::move(made)](const Status& st) {
        if (!st) return;
        MadeFolders& m = made_folders();
        std::lock_guard lock(m.mu);
        for (const fs::path& key : made) m.items.erase(key);
    });
}

Status flush_folders(const std::vector<fs::path>& files) { return flush_folders_async(files).get(); }

Status make_folders(const fs::path& folder, std::error_code* why) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return {};
    std::vector<fs::path> missing;
    for (fs::path p = folder; !p.empty() && p != p.root_path(); p = p.parent_path()) {
        if (fs::exists(fs::symlink_status(p, ec))) break;
        missing.push_back(p);
    }
    const auto refuse = [&](const fs::path& p, std::error_code err) {
        if (why) *why = err;
        return Status::fail(path_text(p) + ": " + file_error_text(err));
    };
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        {
            // Remembered before it exists, so no file can be placed in it
            // unseen; one that another thread makes first costs one more
            // flush of its parent, nothing else.
            MadeFolders& m = made_folders();
            std::lock_guard lock(m.mu);
            m.items.insert(folder_key(*it));
        }
        fs::create_directory(*it, ec);   // a folder another thread just made is fine
        std::error_code again;
        if (ec && !fs::is_directory(*it, again)) return refuse(*it, ec);
    }
    if (!fs::is_directory(folder, ec)) return refuse(folder, ec ? ec : std::make_error_code(std::errc::not_a_directory));
    return {};
}

namespace atomic_file_testing {
void on_folder_flush(std::function<void(const fs::path&)> hook) { folder_flush_hook() = std::move(hook); }
}  // namespace atomic_file_testing

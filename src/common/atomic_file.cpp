#include "common/atomic_file.h"
#include "common/error_text.h"
#include "common/flush_pool.h"
#include "common/locked_set.h"
#include "common/paths.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// Names of the temporary files this process is writing: a sweep of
// leftovers never takes one of them. Names alone, as a folder may be named
// in more than one way; each name is unique anyway.
using LiveTemporaries = LockedSet<std::string>;
LiveTemporaries& live_temporaries() {
    static LiveTemporaries live;
    return live;
}

std::atomic<bool> named_only{false};

constexpr std::string_view kTempMark = ".tmp";

// "<target name>.tmp<random>-<count>", registered as live until it is gone.
fs::path temp_beside(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 rng{std::random_device{}()};
    auto name = path_text(target.filename()) + std::string(kTempMark) + std::to_string(rng()) + "-" +
                std::to_string(counter++);
    fs::path temp = target.parent_path() / utf8_path(name);
    LiveTemporaries& live = live_temporaries();
    std::lock_guard lock(live.mu);
    live.items.insert(std::move(name));
    return temp;
}

// The temporary file is no longer this process's business: renamed, linked
// and removed, or never made.
void forget_temp(const fs::path& temp) {
    LiveTemporaries& live = live_temporaries();
    std::lock_guard lock(live.mu);
    live.items.erase(path_text(temp.filename()));
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

void remove_temp(const fs::path& temp) {
    remove_quietly(temp);
    forget_temp(temp);
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

#ifndef _WIN32
std::string errno_text(const fs::path& file, int err) { return path_text(file) + ": " + file_error_text(err); }

// The data must be on the disk before the name points at it: after a power
// loss a name linked or renamed in first may show an empty or cut file.
Status flush_data(int fd, const fs::path& file) {
#ifdef __APPLE__
    const int r = ::fsync(fd);
#else
    const int r = ::fdatasync(fd);
#endif
    if (r != 0) return Status::fail(errno_text(file, errno));
    return {};
}

Status write_all(int fd, std::string_view bytes, const fs::path& file) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Status::fail(errno_text(file, errno));
        done += static_cast<std::size_t>(n);
    }
    return {};
}
#endif

// Writes and flushes the bytes to a new file.
Status write_new(const fs::path& file, std::string_view bytes) {
#ifdef _WIN32
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Status::fail("无法写入文件 " + path_text(file));
    bool ok = true;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD n = 0;
        ok = WriteFile(h, bytes.data() + done, chunk, &n, nullptr) && n > 0;
        done += n;
    }
    ok = ok && FlushFileBuffers(h);
    ok = CloseHandle(h) && ok;
    if (!ok) return Status::fail("无法写入文件 " + path_text(file));
    return {};
#else
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return Status::fail(errno_text(file, errno));
    Status st = write_all(fd, bytes, file);
    if (st) st = flush_data(fd, file);
    if (::close(fd) != 0 && st) st = Status::fail(errno_text(file, errno));
    return st;
#endif
}

}  // namespace

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)), fd_(std::exchange(other.fd_, -1)),
      flushed_(other.flushed_) {
    other.temp_.clear();
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        discard();
        target_ = std::move(other.target_);
        temp_ = std::move(other.temp_);
        other.temp_.clear();
        fd_ = std::exchange(other.fd_, -1);
        flushed_ = other.flushed_;
    }
    return *this;
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() {
#ifndef _WIN32
    if (fd_ >= 0) ::close(fd_);
#endif
    fd_ = -1;
    if (!temp_.empty()) remove_temp(temp_);
    temp_.clear();
}

Result<StagedFile> stage_file(const fs::path& target, std::string_view bytes, Durability durability) {
    StagedFile f;
    f.target_ = target;
    f.flushed_ = durability == Durability::remade_when_torn;
#ifdef _WIN32
    f.temp_ = temp_beside(target);
    if (auto st = write_new(f.temp_, bytes); !st) return Result<StagedFile>::fail(st.error());
    f.flushed_ = true;
#else
#ifdef O_TMPFILE
    // Linux: the bytes go into a file without a name, linked in later under
    // the target name. One change to the folder instead of three (create,
    // link, unlink), so many writers into one folder do not queue on its lock.
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    if (!named_only) f.fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
#endif
    if (f.fd_ < 0) {   // the file system cannot: a named temporary file
        f.temp_ = temp_beside(target);
        f.fd_ = ::open(f.temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (f.fd_ < 0) {
            const int err = errno;
            forget_temp(f.temp_);
            f.temp_.clear();
            return Result<StagedFile>::fail(errno_text(target, err));
        }
    }
    // No hint to start writing the data out: under a busy disk that call
    // itself waits, and the flush of the group is the one wait there is.
    if (auto st = write_all(f.fd_, bytes, target); !st) return Result<StagedFile>::fail(st.error());
#endif
    return f;
}

std::future<Status> flush_staged_async(const std::vector<StagedFile*>& files) {
    // Each file is flushed on its own, so only this program's data is waited
    // for (a flush of the whole file system would wait for every other
    // program's writes too).
    std::vector<std::function<Status()>> jobs;
#ifndef _WIN32
    for (StagedFile* f : files) {
        if (f->flushed_ || f->fd_ < 0) continue;
        jobs.emplace_back([f] {
            Status st = flush_data(f->fd_, f->target_);
            if (st) f->flushed_ = true;
            return st;
        });
    }
#else
    (void)files;   // written through when staged
#endif
    return flush_pool::run_all(std::move(jobs));
}

Status flush_staged(const std::vector<StagedFile*>& files) { return flush_staged_async(files).get(); }

Result<bool> place_staged(StagedFile& f) {
    if (!f.flushed_) {
        if (auto st = flush_staged({&f}); !st) return Result<bool>::fail(st.error());
    }
#ifdef _WIN32
    // MoveFileEx without MOVEFILE_REPLACE_EXISTING never replaces a file.
    if (!MoveFileExW(f.temp_.c_str(), f.target_.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD err = GetLastError();
        f.discard();
        if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return false;
        return Result<bool>::fail(path_text(f.target_) + ": error " + std::to_string(err));
    }
    forget_temp(f.temp_);
    f.temp_.clear();
    return true;
#else
    // link fails when the name exists, so a file is never replaced and two
    // writers of one name never share a file.
    int linked = 0;
    if (f.temp_.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(f.fd_);
        linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, f.target_.c_str(), AT_SYMLINK_FOLLOW);
    } else {
        linked = ::link(f.temp_.c_str(), f.target_.c_str());
    }
    const int err = errno;
    f.discard();
    if (linked == 0) return true;
    if (err == EEXIST) return false;
    return Result<bool>::fail(errno_text(f.target_, err));
#endif
}

namespace {

// Renames the file over the target; its folder is flushed after.
Status rename_over(const fs::path& from, const fs::path& target) {
#ifdef _WIN32
    // Written through: the name is on the disk when this returns.
    if (!MoveFileExW(from.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return Status::fail(path_text(target) + ": error " + std::to_string(GetLastError()));
#else
    if (::rename(from.c_str(), target.c_str()) != 0) return Status::fail(errno_text(target, errno));
#endif
    return {};
}

// Flushes the data of a file written and closed elsewhere.
Status flush_written(const fs::path& file) {
#ifdef _WIN32
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return Status::fail("无法写入文件 " + path_text(file));
    const bool ok = FlushFileBuffers(h);
    CloseHandle(h);
    if (!ok) return Status::fail("无法写入文件 " + path_text(file));
    return {};
#else
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Status::fail(errno_text(file, errno));
    Status st = flush_data(fd, file);
    ::close(fd);
    return st;
#endif
}

}  // namespace

Status write_file_atomically(const fs::path& target, std::string_view bytes) {
    const fs::path tmp = temp_beside(target);
    Status st = write_new(tmp, bytes);   // flushes the data
    if (st) st = rename_over(tmp, target);
    if (!st) {
        remove_temp(tmp);
        return st;
    }
    forget_temp(tmp);
    return flush_folders({target});
}

Status replace_with_written(const fs::path& written, const fs::path& target) {
    Status st = flush_written(written);
    if (st) st = rename_over(written, target);
    if (!st) return st;
    return flush_folders({target});
}

Result<bool> create_file_exclusively(const fs::path& target, std::string_view bytes) {
    std::error_code ec;
    if (fs::exists(target, ec)) return false;
    auto staged = stage_file(target, bytes, Durability::flushed);
    if (!staged) return Result<bool>::fail(staged.error());
    return place_staged(staged.value());
}

bool is_own_temporary_name(std::string_view name) {
    // "<name>.tmp<digits>-<digits>"
    const std::size_t mark = name.rfind(kTempMark);
    if (mark == std::string_view::npos || mark == 0) return false;
    const std::string_view tail = name.substr(mark + kTempMark.size());
    const std::size_t dash = tail.find('-');
    return dash != std::string_view::npos && all_digits(tail.substr(0, dash)) && all_digits(tail.substr(dash + 1));
}

std::size_t remove_own_temporaries(const fs::path& folder) {
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        const std::string name = path_text(p.filename());
        if (!is_own_temporary_name(name)) continue;
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        LiveTemporaries& live = live_temporaries();
        std::lock_guard lock(live.mu);   // a temporary file being written now is left alone
        if (live.items.count(name)) continue;
        std::error_code rm;
        if (fs::remove(p, rm)) ++removed;
    }
    return removed;
}

void remove_own_temporaries_once(const fs::path& folder) {
    static std::mutex mu;
    static std::set<fs::path> swept;
    {
        std::error_code ec;
        const fs::path key = fs::absolute(folder, ec).lexically_normal();
        std::lock_guard lock(mu);
        if (!swept.insert(ec ? folder : key).second) return;
    }
    remove_own_temporaries(folder);
}

namespace atomic_file_testing {
void stage_named_only(bool on) { named_only = on; }
}  // namespace atomic_file_testing

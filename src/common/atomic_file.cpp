#include "common/atomic_file.h"
#include "common/paths.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

fs::path temp_beside(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 rng{std::random_device{}()};
    auto name = path_text(target.filename()) + ".tmp" + std::to_string(rng()) + "-" + std::to_string(counter++);
    return target.parent_path() / utf8_path(name);
}

#ifndef _WIN32
// The data must be on the disk before the name points at it: after a power
// loss a name linked or renamed in first may show an empty or cut file.
Status flush_data(int fd, const fs::path& file) {
#ifdef __APPLE__
    const int r = ::fsync(fd);
#else
    const int r = ::fdatasync(fd);
#endif
    if (r != 0) return Status::fail(path_text(file) + ": " + std::strerror(errno));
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
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return Status::fail(path_text(file) + ": " + std::strerror(errno));
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return Status::fail(path_text(file) + ": " + std::strerror(err));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (auto st = flush_data(fd, file); !st) {
        ::close(fd);
        return st;
    }
    if (::close(fd) != 0) return Status::fail(path_text(file) + ": " + std::strerror(errno));
    return {};
#endif
}

#ifdef O_TMPFILE
// Linux: the bytes go into a file without a name, which is then linked in
// under the target name. One change to the folder instead of three (create,
// link, unlink), so many writers into one folder do not queue on its lock.
// nullopt when the file system cannot do it, so the caller takes the
// portable way.
std::optional<Result<bool>> link_unnamed_file(const fs::path& target, std::string_view bytes) {
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return std::nullopt;
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return Result<bool>::fail(path_text(target) + ": " + std::strerror(err));
        }
        done += static_cast<std::size_t>(n);
    }
    if (auto st = flush_data(fd, target); !st) {
        ::close(fd);
        return Result<bool>::fail(st.error());
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW);
    const int err = errno;
    ::close(fd);
    if (linked == 0) return true;
    if (err == EEXIST) return false;
    return std::nullopt;
}
#endif

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

}  // namespace

Status write_file_atomically(const fs::path& target, std::string_view bytes) {
    const fs::path tmp = temp_beside(target);
    if (auto st = write_new(tmp, bytes); !st) {
        remove_quietly(tmp);
        return st;
    }
    std::error_code ec;
    fs::rename(tmp, target, ec);
    if (ec) {
        remove_quietly(tmp);
        return Status::fail(path_text(target) + ": " + ec.message());
    }
    return {};
}

Result<bool> create_file_exclusively(const fs::path& target, std::string_view bytes) {
    std::error_code ec;
    if (fs::exists(target, ec)) return false;
#ifdef O_TMPFILE
    if (auto done = link_unnamed_file(target, bytes)) return *done;
#endif
    const fs::path tmp = temp_beside(target);
    if (auto st = write_new(tmp, bytes); !st) {
        remove_quietly(tmp);
        return Result<bool>::fail(st.error());
    }
#ifdef _WIN32
    // MoveFileEx without MOVEFILE_REPLACE_EXISTING never replaces a file.
    if (!MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        DWORD err = GetLastError();
        remove_quietly(tmp);
        if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return false;
        return Result<bool>::fail(path_text(target) + ": error " + std::to_string(err));
    }
    return true;
#else
    // link() fails when the name exists, so a file is never replaced and two
    // writers of one name never share a file.
    if (::link(tmp.c_str(), target.c_str()) != 0) {
        int err = errno;
        remove_quietly(tmp);
        if (err == EEXIST) return false;
        return Result<bool>::fail(path_text(target) + ": " + std::strerror(err));
    }
    remove_quietly(tmp);
    return true;
#endif
}

#include "platform/file_lock.h"

#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace platform {

FileLock FileLock::try_lock(const std::filesystem::path& file) {
    FileLock lock;
#ifdef _WIN32
    // Handles are not inherited by programs this one starts (the restart
    // script), so the lock ends with this process.
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, kShare, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    // A lock file that may not be written (read-only attribute, read-only
    // share) locks as well through a handle that only reads.
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        h = CreateFileW(file.c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        lock.error_ = std::system_category().message(static_cast<int>(GetLastError()));
        return lock;
    }
    OVERLAPPED at{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD code = GetLastError();
        CloseHandle(h);
        if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
            lock.state_ = State::busy;
        } else {
            lock.error_ = std::system_category().message(static_cast<int>(code));
        }
        return lock;
    }
    lock.handle_ = h;
#else
    // Not inherited by programs this one starts (the restart script), so the
    // lock ends with this process. flock, unlike fcntl locks, also keeps two
    // holders inside one process apart.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // flock needs no write access: a lock file that may not be written (its
    // mode, a read-only mount) locks as well through a descriptor that only
    // reads.
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        const int write_error = errno;
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) errno = write_error;   // missing and not to be made here
    }
    if (fd < 0) {
        lock.error_ = std::generic_category().message(errno);
        return lock;
    }
    int rc;
    do rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int code = errno;
        ::close(fd);
        if (code == EWOULDBLOCK) {
            lock.state_ = State::busy;
        } else {
            lock.error_ = std::generic_category().message(code);
        }
        return lock;
    }
    lock.fd_ = fd;
#endif
    lock.state_ = State::held;
    return lock;
}

FileLock::FileLock(FileLock&& other) noexcept { *this = std::move(other); }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this == &other) return *this;
    release();
    state_ = std::exchange(other.state_, State::failed);
    error_ = std::move(other.error_);
#ifdef _WIN32
    handle_ = std::exchange(other.handle_, nullptr);
#else
    fd_ = std::exchange(other.fd_, -1);
#endif
    return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
#ifdef _WIN32
    if (handle_) CloseHandle(static_cast<HANDLE>(handle_));   // closing the handle ends its lock
    handle_ = nullptr;
#else
    if (fd_ >= 0) ::close(fd_);   // closing the last descriptor ends its lock
    fd_ = -1;
#endif
}

}  // namespace platform

#pragma once
// An exclusive lock on a file for as long as the object lives. The operating
// system drops it when the process ends in any way (a crash, a kill, power
// loss), so a lock is never left behind by a program that is gone; the file
// itself stays and means nothing while nobody holds it.
#include <filesystem>
#include <string>

namespace platform {

class FileLock {
public:
    enum class State { held, busy, failed };

    // Takes the lock without waiting; the file is made when missing and its
    // content never touched. A file that may only be read locks as well. busy: another holder has it (another process,
    // or another FileLock of this one).
    static FileLock try_lock(const std::filesystem::path& file);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    State state() const { return state_; }
    // Why the lock could not be had (failed).
    const std::string& error() const { return error_; }

private:
    FileLock() = default;
    void release();

    State state_ = State::failed;
    std::string error_;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

}  // namespace platform

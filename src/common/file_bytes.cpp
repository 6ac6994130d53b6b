#include "common/file_bytes.h"

#include "common/error_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace file_bytes {
namespace {

constexpr const char* kNotRegular = "不是普通文件";

Read refused(std::string error) { return {std::nullopt, true, std::move(error)}; }

std::string too_large(std::size_t max_bytes) { return "文件过大（超过 " + std::to_string(max_bytes) + " 字节）"; }

}  // namespace

Read read_regular(const std::filesystem::path& file, std::size_t max_bytes) {
#ifdef _WIN32
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return refused(ec ? file_error_text(ec) : kNotRegular);
    if (std::filesystem::file_size(file, ec) > max_bytes && !ec) return refused(too_large(max_bytes));
    std::ifstream in(file, std::ios::binary);
    if (!in) return refused(file_error_text(errno ? errno : ENOENT));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return {std::nullopt, false, file_error_text(EIO)};
    if (bytes.size() > max_bytes) return refused(too_large(max_bytes));
    return {std::move(bytes), false, {}};
#else
    // Not blocking in open on a pipe that has no writer; the type is taken
    // from what was opened, so a file swapped for a pipe is refused too.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return refused(file_error_text(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int err = errno;
        ::close(fd);
        return refused(file_error_text(err));
    }
    const auto size = static_cast<std::uintmax_t>(std::max<off_t>(info.st_size, 0));
    if (!S_ISREG(info.st_mode) || size > max_bytes) {
        ::close(fd);
        return refused(S_ISREG(info.st_mode) ? too_large(max_bytes) : kNotRegular);
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // Read up to the size the file has now (a file of size 0 may still hold
    // bytes, as files of /proc do, so it is read until its end or the limit).
    std::size_t got = 0;
    bool failed = false, beyond = false;
    while (size == 0 || got < bytes.size()) {
        if (got == bytes.size()) {
            if (got == max_bytes) {
                char probe;
                beyond = ::read(fd, &probe, 1) > 0;
                break;
            }
            bytes.resize(std::min(max_bytes, std::max<std::size_t>(4096, bytes.size() * 2)));
        }
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed = n < 0;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    const int err = errno;
    ::close(fd);
    if (failed) return {std::nullopt, false, file_error_text(err)};
    if (beyond) return {std::nullopt, false, too_large(max_bytes)};
    bytes.resize(got);
    return {std::move(bytes), false, {}};
#endif
}

}  // namespace file_bytes

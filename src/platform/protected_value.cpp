/*
 * Seals short values with AES-256-GCM under a 32-byte random key kept in a per-user file, and
 * opens them again. protect loads the key, or creates it when it is missing. It then seals a fresh
 * nonce, the ciphertext and the tag, and returns "pv1:" followed by their base64. unprotect
 * reverses these steps and never creates a key. Every call loads the key afresh into a Key that
 * wipes itself when it goes out of scope. When processes race to create the key, each writes its
 * own key and then reads back the one that was published.
 */
#include "platform/protected_value.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace protected_value {
namespace {

// A sealed value is laid out as nonce, then ciphertext of the same length as the plain value, then
// tag. A 5-byte value becomes 12 + 5 + 16 = 33 bytes.
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::string_view kPrefix = "pv1:";
// Ties every sealed text to this format, so a future one cannot be misread.
constexpr std::string_view kAad = "catalogdesk pv1";

// The key never stays in memory longer than one call.
struct Key {
    // Copying is deleted so that the key bytes live in exactly one place, the one the destructor
    // wipes.
    std::array<unsigned char, kKeySize> bytes{};
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Only "not found" counts as missing, and only missing leads to a new key. A key file that exists
// but cannot be opened or has the wrong size fails instead, so it is never replaced by a fresh
// key.
enum class KeyState { ok, missing, unreadable };

// Gives 2n lowercase hex digits from n random bytes, so 8 bytes become 16 digits. Gives an empty
// string when the random generator fails.
std::string random_hex(std::size_t n) {
    std::string bytes(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1) return {};
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

#ifdef _WIN32

bool make_private_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);  // %APPDATA% is already private to the user
    return fs::is_directory(folder, ec);
}

KeyState read_key_file(const fs::path& file, Key& key) {
    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? KeyState::missing : KeyState::unreadable;
    // The read asks for one byte more than a key. A longer file then reads as 33 bytes and is
    // refused, just like a shorter one.
    unsigned char buf[kKeySize + 1];
    DWORD got = 0;
    const BOOL ok = ReadFile(h, buf, sizeof buf, &got, nullptr);
    CloseHandle(h);
    if (!ok || got != kKeySize) return KeyState::unreadable;
    std::memcpy(key.bytes.data(), buf, kKeySize);
    OPENSSL_cleanse(buf, sizeof buf);
    return KeyState::ok;
}

// Writes the key beside its place and moves it in without replacing, so a
// process that lost the race keeps the winner's key.
void publish_key(const fs::path& folder, const fs::path& file, const Key& key) {
    // The random part keeps temporary names apart between writers. CREATE_NEW refuses a name that
    // is already taken.
    const fs::path tmp = folder / ("secret.key." + random_hex(8) + ".tmp");
    HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    const BOOL ok = WriteFile(h, key.bytes.data(), static_cast<DWORD>(kKeySize), &written, nullptr) &&
                    written == kKeySize && FlushFileBuffers(h);
    CloseHandle(h);
    // Without MOVEFILE_REPLACE_EXISTING, the move fails when secret.key is already there. The
    // temporary file is then deleted and the existing key stays. MOVEFILE_WRITE_THROUGH makes the
    // call return only after the move is flushed.
    if (!ok || !MoveFileExW(tmp.c_str(), file.c_str(), MOVEFILE_WRITE_THROUGH)) DeleteFileW(tmp.c_str());
}

#else

bool make_private_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    // Only the last folder is made with mode 0700. Parent folders get default modes from
    // create_directories. A folder that already exists is accepted as it is.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return fs::is_directory(folder, ec);
}

KeyState read_key_file(const fs::path& file, Key& key) {
    // O_NOFOLLOW refuses a symbolic link at the key path. That open fails with an error other than
    // ENOENT, so the key counts as unreadable, not missing.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno == ENOENT ? KeyState::missing : KeyState::unreadable;
    unsigned char buf[kKeySize + 1];
    std::size_t got = 0;
    // Collects short reads and retries after EINTR. Stops at end of file, on an error, or once 33
    // bytes are in.
    for (;;) {
        const ssize_t n = ::read(fd, buf + got, sizeof buf - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        if (got == sizeof buf) break;
    }
    ::close(fd);
    if (got != kKeySize) return KeyState::unreadable;
    std::memcpy(key.bytes.data(), buf, kKeySize);
    OPENSSL_cleanse(buf, sizeof buf);
    return KeyState::ok;
}

// Keeps writing after short writes and retries after EINTR. Returns false on an error or a
// zero-length write.
bool write_all(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The key is written whole into a private temporary file and then linked into
// place: the link fails when another process got there first, whose key then
// stands, and nobody ever reads a half-written key.
void publish_key(const fs::path& folder, const fs::path& file, const Key& key) {
    // The process id and the random digits keep concurrent writers off each other's temporary
    // file.
    const fs::path tmp = folder / ("secret.key." + std::to_string(::getpid()) + "." + random_hex(8) + ".tmp");
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    // fchmod sets the mode to exactly 0600 whatever the umask was. fsync runs before the link so
    // that the published name never points at unflushed data.
    const bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, key.bytes.data(), kKeySize) && ::fsync(fd) == 0;
    ::close(fd);
    // EEXIST counts as done, because another process's key is already in place and is kept. The
    // temporary name is removed either way, since the hard link keeps the data alive.
    const bool linked = ok && (::link(tmp.c_str(), file.c_str()) == 0 || errno == EEXIST);
    ::unlink(tmp.c_str());
    if (ok && !linked) {
        // A file system without hard links: create the key in place, still
        // never replacing one that exists.
        const int direct = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (direct < 0) return;
        const bool written = write_all(direct, key.bytes.data(), kKeySize) && ::fsync(direct) == 0;
        ::close(direct);
        // A partly written key is removed so that a later call can create a whole one, instead of
        // finding a file that read_key_file refuses every time.
        if (!written) ::unlink(file.c_str());
    }
}

#endif

fs::path key_file() { return key_folder() / "secret.key"; }

// With create false, a missing key simply fails. A new key could not open anything sealed under an
// earlier one.
bool load_key(Key& key, bool create) {
    const fs::path file = key_file();
    if (file.empty()) return false;
    KeyState state = read_key_file(file, key);
    if (state == KeyState::missing && create) {
        if (!make_private_folder(file.parent_path())) return false;
        Key fresh;
        if (RAND_bytes(fresh.bytes.data(), static_cast<int>(kKeySize)) != 1) return false;
        publish_key(file.parent_path(), file, fresh);
        // Read back whichever key won, ours or a racing process's.
        state = read_key_file(file, key);
    }
    return state == KeyState::ok;
}

std::string base64(const std::string& bytes) {
    // Four characters per started group of three bytes, plus one for the terminating NUL that
    // EVP_EncodeBlock writes. For example, 33 bytes need 44 + 1.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::optional<std::string> unbase64(std::string_view text) {
    // Requires whole groups of four and only base64 characters. The size limit keeps the length
    // within the int that the decoder takes.
    if (text.empty() || text.size() % 4 != 0 || text.size() > INT_MAX) return std::nullopt;
    for (char c : text) {
        const bool in_alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                 c == '+' || c == '/' || c == '=';
        if (!in_alphabet) return std::nullopt;
    }
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t pad = 0;
    while (pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
    // For example, "QQ==" decodes to 3 bytes, and 2 padding characters leave 1 real byte.
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

fs::path key_folder() {
#ifdef _WIN32
    // _wdupenv_s allocates a copy of the variable, which is freed even when the lookup failed.
    wchar_t* appdata = nullptr;
    std::size_t len = 0;
    fs::path base;
    if (_wdupenv_s(&appdata, &len, L"APPDATA") == 0 && appdata && *appdata) base = appdata;
    std::free(appdata);
    return base.empty() ? fs::path() : base / "catalogdesk";
#else
    // Relative XDG_CONFIG_HOME values are to be ignored.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return fs::path(xdg) / "catalogdesk";
    fs::path home;
    if (const char* h = std::getenv("HOME"); h && *h) {
        home = h;
    } else {
        // Falls back to the password database only when HOME is unset or empty.
        struct passwd pw {};
        struct passwd* found = nullptr;
        char buf[4096];
        if (getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir) home = found->pw_dir;
    }
    return home.empty() ? fs::path() : home / ".config" / "catalogdesk";
#endif
}

std::optional<std::string> protect(std::string_view plain) {
    // Keeps the sealed length, and each length cast to int, within INT_MAX.
    if (plain.size() > INT_MAX - kNonceSize - kTagSize) return std::nullopt;
    Key key;
    if (!load_key(key, true)) return std::nullopt;
    std::string sealed(kNonceSize + plain.size() + kTagSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    // A fresh random nonce each call means the same value sealed twice gives two different texts.
    if (RAND_bytes(out, static_cast<int>(kNonceSize)) != 1) return std::nullopt;

    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    // The associated data goes in through an update with no output buffer. It is authenticated but
    // not encrypted.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), out) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes_of(kAad), static_cast<int>(kAad.size())) != 1)
        return std::nullopt;
    // An empty value skips the data update. The tag still covers the associated data.
    if (!plain.empty() &&
        EVP_EncryptUpdate(ctx.get(), out + kNonceSize, &len, bytes_of(plain), static_cast<int>(plain.size())) != 1)
        return std::nullopt;
    // In GCM the final step writes no bytes. The tag is then placed at that same offset, right
    // after the ciphertext.
    if (EVP_EncryptFinal_ex(ctx.get(), out + kNonceSize + plain.size(), &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            out + kNonceSize + plain.size()) != 1)
        return std::nullopt;
    return std::string(kPrefix) + base64(sealed);
}

std::optional<std::string> unprotect(std::string_view sealed_text) {
    if (sealed_text.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    auto sealed = unbase64(sealed_text.substr(kPrefix.size()));
    // 28 bytes is the smallest valid size: a nonce and a tag around an empty value.
    if (!sealed || sealed->size() < kNonceSize + kTagSize) return std::nullopt;
    Key key;
    if (!load_key(key, false)) return std::nullopt;

    const auto* in = reinterpret_cast<const unsigned char*>(sealed->data());
    const std::size_t size = sealed->size() - kNonceSize - kTagSize;
    std::string plain(size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    unsigned char tag[kTagSize];
    // The tag is copied out of the tail before decryption so that it can be handed to the context.
    std::memcpy(tag, in + kNonceSize + size, kTagSize);

    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), in) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes_of(kAad), static_cast<int>(kAad.size())) != 1)
        return std::nullopt;
    if (size > 0 && EVP_DecryptUpdate(ctx.get(), out, &len, in + kNonceSize, static_cast<int>(size)) != 1)
        return std::nullopt;
    // The expected tag must be set before the final step, which checks it. On a mismatch, any
    // plaintext already written is wiped.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out + size, &len) != 1) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;  // wrong key or altered text
    }
    return plain;
}

}  // namespace protected_value

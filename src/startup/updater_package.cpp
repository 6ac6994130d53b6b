// The package: its download with progress, where it may come from, and its
// signature.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

#include "common/ascii.h"
#include "common/error_text.h"
#include "common/codec.h"
#include "common/diagnostics.h"
#include "common/paths.h"
#include "startup/updater.h"

namespace fs = std::filesystem;

namespace updater {
namespace {

// Largest piece written at a time, so progress is updated within large chunks.
constexpr std::size_t kPiece = 8192;

struct Address {
    std::string scheme;
    std::string host;   // lower case, without port or brackets
};

std::optional<Address> split_address(const std::string& url) {
    const auto sep = url.find("://");
    if (sep == std::string::npos) return std::nullopt;
    Address a;
    a.scheme = ascii::lower(url.substr(0, sep));
    std::string authority = url.substr(sep + 3);
    // Path, query and fragment are cut first, so an '@' in them is not taken for user info.
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos) return std::nullopt;
        a.host = authority.substr(1, close - 1);
    } else {
        a.host = authority.substr(0, authority.find(':'));
    }
    a.host = ascii::lower(a.host);
    if (a.host.empty()) return std::nullopt;
    return a;
}

// Exact text only; other loopback spellings are not matched.
bool loopback(const std::string& host) { return host == "127.0.0.1" || host == "::1" || host == "localhost"; }

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Accepts 32 raw bytes as an Ed25519 key, or a DER public key that must be Ed25519; bad base64 or
// any other key type gives null.
std::unique_ptr<EVP_PKEY, PkeyFree> read_public_key(std::string_view base64) {
    const auto bytes = codec::base64_decode(base64);
    if (!bytes) return nullptr;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes->data());
    if (bytes->size() == 32)
        return std::unique_ptr<EVP_PKEY, PkeyFree>(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, data, 32));
    std::unique_ptr<EVP_PKEY, PkeyFree> key(d2i_PUBKEY(nullptr, &data, static_cast<long>(bytes->size())));
    if (key && EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return nullptr;
    return key;
}

// No package is larger; a reply announcing more is refused before its body.
constexpr std::int64_t kMaxPackage = std::int64_t{2} * 1024 * 1024 * 1024;

// The reply's Content-Length as a whole number, 0 when absent or unreadable;
// a length too long for 64 bits reads as the largest one.
std::int64_t content_length(const http::Fields& headers) {
    for (const auto& [name, value] : headers) {
        if (!ascii::iequals(name, "Content-Length")) continue;
        const auto first = value.find_first_not_of(" \t");
        const auto last = value.find_last_not_of(" \t");
        // A value of blanks only counts as absent.
        if (first == std::string::npos) return 0;
        std::int64_t n = 0;
        for (const char c : value.substr(first, last - first + 1)) {
            if (!ascii::is_digit(static_cast<unsigned char>(c))) return 0;
            const int digit = c - '0';
            // Saturates instead of overflowing: a 30-digit length reads as the int64 maximum,
            // which then exceeds kMaxPackage and is refused. Any non-digit, a sign included, makes
            // the whole value 0.
            n = n > (std::numeric_limits<std::int64_t>::max() - digit) / 10 ? std::numeric_limits<std::int64_t>::max()
                                                                             : n * 10 + digit;
        }
        return n;
    }
    return 0;
}

}  // namespace

// A redirect must lead to the site's host (port not compared) and to https, or to http only when
// coming from http, so https to http is refused. An unparsable site refuses all redirects.
RedirectRule stays_on_site(const std::string& site_url) {
    const auto site = split_address(site_url);
    return [site](const std::string& from, const std::string& to) {
        const auto a = split_address(from);
        const auto b = split_address(to);
        if (!site || !a || !b || b->host != site->host) return false;
        return b->scheme == "https" || (b->scheme == "http" && a->scheme == "http");
    };
}

bool reply_status_ok(long status) { return status >= 200 && status < 300; }

// The target is truncated before the request is made. On failure the reason is printed and false
// returned; progress covers 0 to 30.
bool _download_file(const std::string& url, const fs::path& target, const http::Fields& headers,
                    const Progress& progress) {
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) {
        print_line("下载失败: 无法写入 " + path_text(target));
        return false;
    }
    std::int64_t expected = 0;
    std::int64_t so_far = 0;
    bool write_failed = false;

    http::Request request;
    request.url = url;
    request.headers = headers;
    // A redirect page is no package: redirects are followed on the site alone,
    // and only a 2xx reply's body is written.
    request.redirect_allowed = stays_on_site(url);
    bool too_large = false;
    // Content-Length absent gives 0: no early size refusal, only the max_body cap below.
    request.on_reply = [&expected, &too_large](long status, const http::Fields& reply_headers) {
        if (!reply_status_ok(status)) return false;
        expected = content_length(reply_headers);
        too_large = expected > kMaxPackage;
        return !too_large;
    };
    request.connect_timeout = 30;
    request.read_timeout = 30;
    // A package may take long on a slow line: only the wait for data is
    // limited, not the whole download.
    request.total_timeout = 0;
    request.max_body = static_cast<std::size_t>(kMaxPackage);
    // A false return stops the transfer; write_failed records that the stop was ours.
    request.sink = [&](std::string_view chunk) {
        while (!chunk.empty()) {
            const auto piece = chunk.substr(0, kPiece);
            chunk.remove_prefix(piece.size());
            if (!out.write(piece.data(), static_cast<std::streamsize>(piece.size()))) {
                write_failed = true;
                return false;
            }
            so_far += static_cast<std::int64_t>(piece.size());
            if (expected > 0) {
                // For example, expected 1,000,000 and so_far 500,000 give 15; the min holds the
                // value at 30 if more arrives than announced.
                progress.set(static_cast<int>(std::min<std::int64_t>(30, so_far * 30 / expected)));
                progress.say("正在下载... " + std::to_string(so_far / 1024) + "KB / " + std::to_string(expected / 1024) +
                             "KB");
            }
        }
        return true;
    };
    const http::Response reply = http::perform(request);
    // Closing flushes, so a late write error shows in out before it is checked.
    out.close();
    std::string error;
    // The size refusal is reported before write or transport errors, since refusing the reply also
    // makes the transfer fail.
    if (too_large) error = "更新包大小超出上限 (Content-Length " + std::to_string(expected) + ")";
    else if (write_failed || !out) error = "写入更新包失败";
    else if (!reply.ok() || !reply_status_ok(reply.status)) error = transport_error_text(reply);
    if (!error.empty()) {
        print_line("下载失败: " + error);
        return false;
    }
    return true;
}

Status check_package_source(const std::string& update_url, const std::string& package_address) {
    const auto site = split_address(update_url);
    const auto package = split_address(package_address);
    if (!site || !package) return Status::fail("更新地址无效");
    if (package->host != site->host) return Status::fail("更新包不在更新站点上");
    if (package->scheme == "https") return {};
    if (package->scheme == "http" && site->scheme == "http" && loopback(site->host)) return {};
    return Status::fail("未设置签名公钥时只接受经 https 下载的更新包");
}

// The signature may be 64 raw bytes or base64 that decodes to 64 bytes. The whole package is read
// into memory and checked in one pass.
Status verify_package(const fs::path& package, std::string_view signature, std::string_view public_key_base64) {
    const auto key = read_public_key(public_key_base64);
    if (!key) return Status::fail("签名公钥无效");
    std::string sig(signature);
    if (sig.size() != 64) {
        auto decoded = codec::base64_decode(sig);
        if (!decoded) return Status::fail("更新包签名无效");
        sig = std::move(*decoded);
    }
    if (sig.size() != 64) return Status::fail("更新包签名无效");

    std::ifstream in(package, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Ending at end-of-file is normal; any other stream failure is a read error. An empty file is
    // verified as an empty message.
    if (!in.good() && !in.eof()) return Status::fail("无法读取更新包");

    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // Ed25519 takes no separate digest, hence the null digest type and the one-shot
    // EVP_DigestVerify instead of update calls.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return Status::fail("签名校验失败");
    const int rc = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                                    reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    if (rc != 1) return Status::fail("更新包签名校验失败");
    return {};
}

}  // namespace updater

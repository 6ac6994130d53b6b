// The package: its download with progress, where it may come from, and its
// signature.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>

#include "common/codec.h"
#include "common/diagnostics.h"
#include "common/paths.h"
#include "startup/updater.h"

namespace fs = std::filesystem;

namespace updater {
namespace {

constexpr std::size_t kPiece = 8192;

struct Address {
    std::string scheme;
    std::string host;   // lower case, without port or brackets
};

std::optional<Address> split_address(const std::string& url) {
    const auto sep = url.find("://");
    if (sep == std::string::npos) return std::nullopt;
    Address a;
    a.scheme = url.substr(0, sep);
    std::transform(a.scheme.begin(), a.scheme.end(), a.scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string authority = url.substr(sep + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos) return std::nullopt;
        a.host = authority.substr(1, close - 1);
    } else {
        a.host = authority.substr(0, authority.find(':'));
    }
    std::transform(a.host.begin(), a.host.end(), a.host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (a.host.empty()) return std::nullopt;
    return a;
}

bool loopback(const std::string& host) { return host == "127.0.0.1" || host == "::1" || host == "localhost"; }

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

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

}  // namespace

bool _download_file(const std::string& url, const fs::path& target, const http::Fields& headers,
                    const Progress& progress) {
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) {
        print_line("下载失败: 无法写入 " + path_text(target));
        return false;
    }
    std::atomic<std::int64_t> expected{0};
    std::int64_t so_far = 0;
    bool write_failed = false;

    http::Request request;
    request.url = url;
    request.headers = headers;
    request.connect_timeout = 30;
    request.read_timeout = 30;
    // A package may take long on a slow line: only the wait for data is
    // limited, not the whole download.
    request.total_timeout = 0;
    request.max_body = std::size_t{4} * 1024 * 1024 * 1024;
    request.progress = [&expected](std::int64_t, std::int64_t total) {
        if (total > 0) expected.store(total);
    };
    request.sink = [&](std::string_view chunk) {
        while (!chunk.empty()) {
            const auto piece = chunk.substr(0, kPiece);
            chunk.remove_prefix(piece.size());
            if (!out.write(piece.data(), static_cast<std::streamsize>(piece.size()))) {
                write_failed = true;
                return false;
            }
            so_far += static_cast<std::int64_t>(piece.size());
            const std::int64_t total = expected.load();
            if (total > 0) {
                progress.set(static_cast<int>(std::min<std::int64_t>(30, so_far * 30 / total)));
                progress.say("正在下载... " + std::to_string(so_far / 1024) + "KB / " + std::to_string(total / 1024) + "KB");
            }
        }
        return true;
    };
    const http::Response reply = http::perform(request);
    out.close();
    std::string error;
    if (write_failed || !out) error = "写入更新包失败";
    else if (!reply.ok()) error = reply.error;
    else if (reply.status >= 400) error = "HTTP " + std::to_string(reply.status);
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
    if (!in.good() && !in.eof()) return Status::fail("无法读取更新包");

    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return Status::fail("签名校验失败");
    const int rc = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                                    reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    if (rc != 1) return Status::fail("更新包签名校验失败");
    return {};
}

}  // namespace updater

// The update site: the release page, the category tree file and the package
// of the published version, all in the folder "update/".
#include <cstdio>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <sys/stat.h>
#include <zip.h>

#include "common/charsets.h"
#include "common/codec.h"
#include "routes.h"

namespace standin {
namespace {

// Only &, <, > and " are replaced, which is enough for text inside elements; "A<B" becomes
// "A&lt;B".
std::string html_escaped(const std::string& s) {
    std::string out;
    for (const char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// The program takes the first run of digits anywhere in the page as the
// published version, so nothing before the version may hold a digit: the
// character set travels in the Content-Type header, not in a meta tag.
std::string release_page(const StandinOptions& o) {
    // Release notes come after both copies of the version, so digits inside a note cannot change
    // the version the program reads.
    const std::string v = std::to_string(o.published_version);
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<title>软件更新</title>\n</head>\n<body>\n"
        "<div class=\"header\">\n<span class=\"version\">" + v + "</span>\n</div>\n"
        "<div class=\"update-content\">\n  <h3>版本 " + v + " 更新内容</h3>\n  <ul>\n";
    for (const auto& note : o.release_notes)
        page += "    <li>" + html_escaped(note) + "</li>\n";
    page += "  </ul>\n</div>\n</body>\n</html>\n";
    return page;
}

Reply release_page_reply(const Call& call) {
    Reply r;
    r.content_type = "text/html; charset=utf-8";
    r.body = release_page(call.options);
    return r;
}

Reply category_file(const Call& call) { return json_reply(call.site.category_tree()); }

Reply package(const Call& call) {
    Reply r;
    r.content_type = "application/zip";
    r.body = call.site.package();
    return r;
}

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The 32 decoded bytes are the Ed25519 seed; any other length, or bad Base64, throws, so a
// misconfigured key fails at the signature request or in package_public_key.
std::unique_ptr<EVP_PKEY, PkeyFree> signing_key(const StandinOptions& o) {
    const auto seed = codec::base64_decode(o.package_signing_key);
    if (!seed || seed->size() != 32)
        throw std::runtime_error("package_signing_key: Base64 of 32 bytes expected");
    std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_private_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed->data()), seed->size()));
    if (!key)
        throw std::runtime_error("package_signing_key: not an Ed25519 key");
    return key;
}

// The detached signature of the package, in Base64.
Reply package_signature(const Call& call) {
    // A new key is derived on each request; signing_key throws on a bad option before any work is
    // done.
    const auto key = signing_key(call.options);
    const std::string& bytes = call.site.package();
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    unsigned char sig[64];
    std::size_t sig_len = sizeof sig;
    // Ed25519 takes no digest (the null md) and must be signed in one pass over the whole package,
    // hence EVP_DigestSign rather than update calls; the signature is always 64 bytes.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), sig, &sig_len, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1)
        throw std::runtime_error("signing failed");
    Reply r;
    r.content_type = "text/plain";
    // The trailing newline is part of the served body, so a reader must trim it before decoding.
    r.body = codec::base64_encode(std::string_view(reinterpret_cast<const char*>(sig), sig_len)) + "\n";
    return r;
}

struct ZipSourceFree {
    void operator()(zip_source_t* s) const { zip_source_free(s); }
};

void add_entry(zip_t* zip, const std::string& name, const std::string& data, zip_flags_t encoding) {
    // With freep 0, libzip keeps a pointer to the caller's bytes and reads them only at zip_close,
    // so data must stay alive until then; notes, info and package_files all do.
    zip_source_t* src = zip_source_buffer(zip, data.data(), data.size(), 0);
    if (src == nullptr || zip_file_add(zip, name.c_str(), src, encoding) < 0) {
        // zip_file_add did not take the source on failure, so it is freed here; freeing a null
        // source does nothing.
        zip_source_free(src);
        throw std::runtime_error(std::string("zip entry: ") + zip_strerror(zip));
    }
}

}  // namespace

// Version 3 gives "mart-edition3.zip", the name both the route and the page link depend on.
std::string package_name(int version) { return "mart-edition" + std::to_string(version) + ".zip"; }

// Entry names come both ways: one in GBK without the UTF-8 flag, as archivers
// on Chinese Windows write them, and one in UTF-8 with the flag.
std::string build_package(const StandinOptions& o) {
    zip_error_t error;
    zip_error_init(&error);
    std::unique_ptr<zip_source_t, ZipSourceFree> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!buffer)
        throw std::runtime_error("zip buffer");
    // ZIP_TRUNCATE starts an empty archive in the in-memory buffer.
    zip_t* zip = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
    if (zip == nullptr)
        throw std::runtime_error("zip open");
    zip_source_keep(buffer.get());   // the archive's close must leave the bytes to us

    std::string notes = "版本 " + std::to_string(o.published_version) + " 更新内容\r\n";
    for (const auto& note : o.release_notes)
        notes += note + "\r\n";
    const std::string info = "version=" + std::to_string(o.published_version) + "\r\n";
    const auto gbk_name = charsets::encode_gb2312("更新说明.txt");
    try {
        // A failed GBK encoding throws inside the try, so the half-built archive is discarded.
        if (!gbk_name)
            throw std::runtime_error("zip entry name");
        // The CP437 flag stores the GBK bytes unchanged with the UTF-8 flag clear.
        add_entry(zip, *gbk_name, notes, ZIP_FL_ENC_CP437);
        // The folder entry is added before the file inside it.
        if (zip_dir_add(zip, "resources", ZIP_FL_ENC_UTF_8) < 0)
            throw std::runtime_error("zip folder");
        add_entry(zip, "resources/版本信息.txt", info, ZIP_FL_ENC_UTF_8);
        for (const auto& file : o.package_files) {
            add_entry(zip, file.name, file.data, ZIP_FL_ENC_UTF_8);
            // The Unix mode goes in the high 16 bits of the external attributes; an executable
            // file gets S_IFREG|0755 (0100755), and the index is the entry just added, the last
            // one.
            const zip_uint32_t mode = S_IFREG | (file.executable ? 0755u : 0644u);
            if (zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(zip_get_num_entries(zip, 0) - 1), 0,
                                                 ZIP_OPSYS_UNIX, mode << 16) < 0)
                throw std::runtime_error("zip attributes");
        }
        // zip_close writes the archive into the buffer; on failure the catch discards the archive
        // instead.
        if (zip_close(zip) < 0)
            throw std::runtime_error(std::string("zip close: ") + zip_strerror(zip));
    } catch (...) {
        zip_discard(zip);
        throw;
    }

    zip_source_t* src = buffer.get();
    // The buffer is reopened as a source and read back in 8192-byte chunks until a read returns 0;
    // a negative return means a read error.
    if (zip_source_open(src) < 0)
        throw std::runtime_error("zip read");
    std::string bytes;
    char chunk[8192];
    zip_int64_t n = 0;
    while ((n = zip_source_read(src, chunk, sizeof chunk)) > 0)
        bytes.append(chunk, static_cast<std::size_t>(n));
    zip_source_close(src);
    if (n < 0)
        throw std::runtime_error("zip read");
    return bytes;
}

std::string package_public_key(const StandinOptions& options) {
    // With no signing key the public key is "", so program_settings carries no real key to check.
    if (options.package_signing_key.empty())
        return {};
    const auto key = signing_key(options);
    unsigned char raw[32];
    std::size_t len = sizeof raw;
    // The raw public key is 32 bytes, giving 44 Base64 characters.
    if (EVP_PKEY_get_raw_public_key(key.get(), raw, &len) != 1)
        throw std::runtime_error("public key");
    return codec::base64_encode(std::string_view(reinterpret_cast<const char*>(raw), len));
}

// Route paths carry no leading "/", matching the relative form used by the state calls; the
// package path follows published_version.
void add_update_routes(RouteTable& table, const StandinOptions& options) {
    table.exact["update/down_version.html"] = {"GET", release_page_reply};
    table.exact["update/pdd_category.json"] = {"GET", category_file};
    table.exact["update/" + package_name(options.published_version)] = {"GET", package};
    // The ".sig" route exists only when a signing key is set, so unsigned setups answer it like
    // any unknown path.
    if (!options.package_signing_key.empty())
        table.exact["update/" + package_name(options.published_version) + ".sig"] = {"GET", package_signature};
}

}  // namespace standin

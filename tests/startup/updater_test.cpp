// The self-update without a window: the release page, versions, where a
// package may come from and its signature, unpacking and the copy.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "common/charsets.h"
#include "common/codec.h"
#include "startup/updater.h"
#include "temp_dir.h"
#include "test_server.h"

namespace fs = std::filesystem;
using namespace updater;

namespace {

// A response with the given status, a single Content-Type header and the body.
http::Response reply(long status, std::string content_type, std::string body) {
    http::Response r;
    r.status = status;
    r.headers = {{"Content-Type", std::move(content_type)}};
    r.body = std::move(body);
    return r;
}

// One release page and what reading it should give. version is nullopt when no number is found.
struct PageCase {
    const char* what;
    long status;
    std::string content_type;
    std::string body;
    std::string notes;
    std::optional<std::string> version;
};

TEST(UpdatePage, NotesAndVersionAsTheSearchesFindThem) {
    // The GBK-encoded page; the case that uses it declares charset=GBK.
    const std::string gbk_page = *charsets::encode_gbk("<div class=\"update-content\">版本 5：修复下载</div>");
    // The version is searched for over the whole page, not only in the notes. "digits in markup"
    // gets 8 from "utf-8" while the notes say 40. An earlier version span gives 3 while the notes
    // come from update-content. Statuses outside 2xx give neither, and 203 counts as a page.
    // Without a declared charset, the two UTF-8 bytes of é are read as two ISO-8859-1 characters
    // and come out re-encoded.
    const PageCase cases[] = {
        {"update-content among other classes, lines trimmed, blank lines dropped", 200, "text/html; charset=utf-8",
         "<p>v12</p><div class=\"box update-content\">\n  <h3> 新版 </h3>\n\n   <ul><li>修复  问题</li>\n <li>\t优化</li></ul>\n</div>",
         "新版\n修复  问题\n优化", "12"},
        {"update-log by id", 200, "text/html; charset=utf-8", "<div id=\"update-log\">日志 7</div>", "日志 7", "7"},
        {"div.version", 200, "text/html; charset=utf-8", "<span class=\"version\">s</span><div class=\"version\">d 9</div>",
         "d 9", "9"},
        {"span.version", 200, "text/html; charset=utf-8", "<span class=\"x version\">版本 4</span>", "版本 4", "4"},
        {"update-content wins over an earlier version span", 200, "text/html; charset=utf-8",
         "<span class=\"version\">3</span><div class=\"update-content\">内容</div>", "内容", "3"},
        {"nothing found", 200, "text/html; charset=utf-8", "<p>版本 21 说明</p>", kNoNotes, "21"},
        {"no digits", 200, "text/html; charset=utf-8", "<div class=\"update-content\">无</div>", "无", std::nullopt},
        {"GBK page", 200, "text/html; charset=GBK", gbk_page, "版本 5：修复下载", "5"},
        {"no declared set: ISO-8859-1", 200, "text/html", "<div class=\"update-content\">caf\xc3\xa9 1</div>",
         "caf\xc3\x83\xc2\xa9 1", "1"},
        {"digits in markup before the notes", 200, "text/html",
         "<meta charset=\"utf-8\"><div class=\"update-content\">notes 40</div>", "notes 40", "8"},
        {"error status", 404, "text/html; charset=utf-8", "<div class=\"update-content\">Not Found 404</div>", kNoNotes,
         std::nullopt},
        {"server error", 500, "text/html; charset=utf-8", "<span class=\"version\">502</span>", kNoNotes, std::nullopt},
        {"redirect page", 301, "text/html", "<html><body>301 Moved Permanently</body></html>", kNoNotes, std::nullopt},
        {"not modified", 304, "text/html", "<div class=\"update-content\">v 9</div>", kNoNotes, std::nullopt},
        {"other 2xx", 203, "text/html", "<div class=\"update-content\">v 9</div>", "v 9", "9"},
    };
    for (const auto& c : cases) {
        const UpdateInfo info = read_update_page(reply(c.status, c.content_type, c.body));
        EXPECT_EQ(info.notes, c.notes) << c.what;
        EXPECT_EQ(info.version, c.version) << c.what;
    }
}

// Nothing answers at closed_port, so the fetch fails and both results are empty.
TEST(UpdatePage, UnreachablePageGivesNoNotesAndNoVersion) {
    const UpdateInfo info = get_update_info("http://127.0.0.1:" + std::to_string(closed_port()) + "/down_version.html", {});
    EXPECT_EQ(info.notes, kNoNotes);
    EXPECT_FALSE(info.version);
}

// The update site as a local server: pages and packages, some of them moved.
class UpdateSite : public ::testing::Test {
protected:
    // Routes for the local site. Pages and packages live under /soft/; /moved/, /away/ and
    // /nowhere/ redirect; /endless/ redirects off the site with a body that keeps going.
    void SetUp() override {
        auto& s = server.server();
        s.Get("/soft/down_version.html", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<div class=\"update-content\">新版 7</div>", "text/html; charset=utf-8");
        });
        s.Get("/soft/mart-edition7.zip", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(package, "application/zip");
        });
        // Moved: to a path of the same site, to another host name, or nowhere.
        s.Get(R"(/moved/(.+))", [](const httplib::Request& req, httplib::Response& res) {
            res.status = 301;
            res.set_header("Location", "/soft/" + req.matches[1].str());
            res.set_content("<html><body>301 Moved Permanently</body></html>", "text/html");
        });
        s.Get(R"(/away/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "http://localhost:" + std::to_string(server.port()) + "/soft/" + req.matches[1].str());
            res.set_content("<html><body>302 Found</body></html>", "text/html");
        });
        // A 301 without any Location header.
        s.Get(R"(/nowhere/(.+))", [](const httplib::Request&, httplib::Response& res) {
            res.status = 301;
            res.set_content("<html><body>301 Moved Permanently</body></html>", "text/html");
        });
        // Off the site, with a page that never ends; counts what it sent.
        s.Get("/endless/mart-edition7.zip", [this](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "http://elsewhere.invalid/mart-edition7.zip");
            // Sends 64 KiB pieces until 256 << 20 = 268435456 bytes. endless_sent keeps the offset
            // of the latest request for data, so the test can see how much the client pulled
            // before refusing.
            res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
                endless_sent = offset;
                if (offset >= (std::size_t{256} << 20)) { sink.done(); return true; }
                static const std::string piece(65536, 'r');
                return sink.write(piece.data(), piece.size());
            });
        });
        server.start();
    }
    std::string url(const std::string& path) const { return server.base() + path; }
    // Atomic because the content provider runs on the server's thread while the test reads it.
    std::atomic<std::size_t> endless_sent{0};

    // 300000 bytes that do not compress well, so the wire carries them as they are.
    std::string package = [] {
        // Starts with the zip local header signature. Each step of the integer recurrence appends
        // the top byte of its state, until the package is 300000 bytes.
        std::string bytes = "PK\x03\x04";
        std::uint32_t x = 12345;
        while (bytes.size() < 300000) {
            x = x * 1103515245u + 12345u;
            bytes += static_cast<char>(x >> 24);
        }
        return bytes;
    }();
    TempDir dir;
    TestServer server;
};

TEST_F(UpdateSite, ReleasePageFollowsRedirectsOnTheSiteOnly) {
    const UpdateInfo direct = get_update_info(url("soft/down_version.html"), {});
    EXPECT_EQ(direct.version, "7");
    const UpdateInfo moved = get_update_info(url("moved/down_version.html"), {});
    EXPECT_EQ(moved.notes, "新版 7");
    EXPECT_EQ(moved.version, "7");
    // A redirect to another host name and one without a target both give no notes and no version.
    for (const char* path : {"away/down_version.html", "nowhere/down_version.html"}) {
        const UpdateInfo info = get_update_info(url(path), {});
        EXPECT_EQ(info.notes, kNoNotes) << path;
        EXPECT_FALSE(info.version) << path << ": " << info.version.value_or("");
    }
}

// One reply, head and body in a single write, as a fast server sends it: the
// whole package may be in before the transfer library reports any progress.
class OneShotReply {
public:
    // Listens on a loopback port the system picks, and reads it back with getsockname. One thread
    // accepts one connection, reads until the blank line that ends the request head, sends the
    // whole reply in a single send, and closes.
    explicit OneShotReply(std::string reply) : reply_(std::move(reply)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        peer_ = std::thread([this] {
            const int c = ::accept(listener_, nullptr, nullptr);
            // accept fails when the destructor shuts the listener down before any client came; the
            // thread then just ends.
            if (c < 0) return;
            std::string head;
            char buf[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                head.append(buf, static_cast<std::size_t>(n));
            }
            ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            ::close(c);
        });
    }
    // Shutting the listener down first lets the join return even when no client ever connected.
    ~OneShotReply() {
        ::shutdown(listener_, SHUT_RDWR);
        peer_.join();
        ::close(listener_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mart-edition7.zip"; }

private:
    std::string reply_;
    int listener_ = -1;
    int port_ = 0;
    std::thread peer_;
};

// Download progress: the bar runs up to 30, since unpacking takes it from 37 to 60 and copying up
// to 90. The label shows received and total size in KB.
TEST_F(UpdateSite, DownloadWritesOnlyThePackageWithProgressFromItsLength) {
    std::vector<int> bars;
    std::vector<std::string> labels;
    Progress progress;
    progress.bar = [&](int v) { bars.push_back(v); };
    progress.label = [&](const std::string& text) { labels.push_back(text); };
    const fs::path target = dir / "update.zip";
    {
        // 300000 bytes / 1024 = 292.97, shown as 292KB, so the sizes are rounded down.
        OneShotReply site("HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: " +
                          std::to_string(package.size()) + "\r\nConnection: close\r\n\r\n" + package);
        // The braces end the server's scope, so its thread is joined before the file is read.
        ASSERT_TRUE(_download_file(site.url(), target, {}, progress));
    }
    EXPECT_EQ(read_file(target), package);
    // The first piece already shows the size the reply announced.
    ASSERT_FALSE(labels.empty());
    const std::string first = labels.front();
    const std::string head = "正在下载... ";
    ASSERT_EQ(first.rfind(head, 0), 0u) << first;
    ASSERT_GE(first.size(), head.size() + 10);
    EXPECT_EQ(first.substr(first.size() - 10), "KB / 292KB") << first;
    // The first label's number is what had arrived by the first report, at most 16 KB.
    EXPECT_LE(std::stoi(first.substr(head.size())), 16) << first;   // one piece of the wire
    EXPECT_EQ(labels.back(), "正在下载... 292KB / 292KB");
    ASSERT_FALSE(bars.empty());
    EXPECT_LE(bars.front(), 1);
    EXPECT_EQ(bars.back(), 30);

    // Without a length the bar and label wait for the end.
    labels.clear();
    {
        // No Content-Length: no size is known, so no label is shown.
        OneShotReply site("HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nConnection: close\r\n\r\n" + package);
        ASSERT_TRUE(_download_file(site.url(), target, {}, progress));
    }
    EXPECT_EQ(read_file(target), package);
    EXPECT_TRUE(labels.empty());

    // A package moved on the site arrives; the redirect page is never the package.
    fs::remove(target);
    // The relative redirect is followed, and the file holds the package, not the 301 page.
    ASSERT_TRUE(_download_file(url("moved/mart-edition7.zip"), target, {}, {}));
    EXPECT_EQ(read_file(target), package);

    struct { const char* path; const char* why; } failures[] = {
        {"away/mart-edition7.zip", "redirect to another host"},
        {"nowhere/mart-edition7.zip", "redirect without a target"},
        {"soft/mart-edition8.zip", "not found"},
    };
    for (const auto& f : failures) {
        labels.clear();
        // Each of these returns false. The target never holds the redirect page (no "Moved"), and
        // no label was shown.
        EXPECT_FALSE(_download_file(url(f.path), target, {}, progress)) << f.why;
        EXPECT_EQ(read_file(target).find("Moved"), std::string::npos) << f.why;
        EXPECT_TRUE(labels.empty()) << f.why;
    }
}

// A length beyond any package is refused at once, before any of the body is
// written or shown; an off-site redirect whose page never ends is refused at
// its headers.
TEST_F(UpdateSite, DownloadRefusesWhatNoPackageIs) {
    std::vector<std::string> labels;
    Progress progress;
    progress.label = [&](const std::string& text) { labels.push_back(text); };
    const fs::path target = dir / "update.zip";
    // 2147483649 is 2^31 + 1. The others are far larger, and the last does not fit in 64 bits.
    // Each is refused before any body byte is written or any label shown.
    for (const char* length : {"2147483649", "999999999999999999", "1000000000000000000", "99999999999999999999999"}) {
        SCOPED_TRACE(length);
        labels.clear();
        OneShotReply site(std::string("HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: ") + length +
                          "\r\nConnection: close\r\n\r\n" + package);
        EXPECT_FALSE(_download_file(site.url(), target, {}, progress));
        EXPECT_TRUE(labels.empty()) << labels.front();
        EXPECT_EQ(read_file(target), "");
    }

    const auto started = std::chrono::steady_clock::now();
    // Refused within 2 s and before 8 << 20 = 8388608 of the endless body's 256 MiB were sent, so
    // the refusal comes at the headers.
    EXPECT_FALSE(_download_file(url("endless/mart-edition7.zip"), target, {}, progress));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_LT(endless_sent.load(), std::size_t{8} << 20);
}

// stays_on_site(site) returns a check on each redirect from → to. The host must be the site's,
// compared case-insensitively, and the port may differ. An https site never goes to http, and the
// host after '@' is the one compared. A plain-http loopback site may move to https on the same
// host.
TEST(UpdatePackage, RedirectsStayOnTheSiteAndNeverLeaveHttps) {
    struct { const char* site; const char* from; const char* to; bool ok; } cases[] = {
        {"https://up.example/soft/d.html", "https://up.example/soft/d.html", "https://up.example/v2/d.html", true},
        {"https://up.example/soft/d.html", "https://up.example/soft/p.zip", "https://UP.example:8443/p.zip", true},
        {"https://up.example/soft/d.html", "https://up.example/soft/p.zip", "http://up.example/p.zip", false},
        {"https://up.example/soft/d.html", "https://up.example/soft/p.zip", "https://cdn.example/p.zip", false},
        {"https://up.example/soft/d.html", "https://up.example/soft/p.zip", "https://up.example.evil/p.zip", false},
        {"https://up.example/soft/d.html", "https://up.example/a", "https://up.example@evil.example/p.zip", false},
        {"http://127.0.0.1:8/d.html", "http://127.0.0.1:8/p.zip", "http://127.0.0.1:8/q.zip", true},
        {"http://127.0.0.1:8/d.html", "http://127.0.0.1:8/p.zip", "https://127.0.0.1/q.zip", true},
        {"http://127.0.0.1:8/d.html", "http://127.0.0.1:8/p.zip", "http://localhost:8/q.zip", false},
    };
    for (const auto& c : cases) EXPECT_EQ(stays_on_site(c.site)(c.from, c.to), c.ok) << c.from << " -> " << c.to;
}

// Versions are compared as whole numbers of any length. Leading zeros do not count, so "3" and
// "03" are neither less than the other, and 20-digit numbers beyond 64 bits still order correctly.
TEST(UpdatePage, VersionsCompareAsWholeNumbersOfAnyLength) {
    struct { const char* a; const char* b; bool less; } cases[] = {
        {"3", "4", true},   {"3", "10", true},  {"10", "9", false}, {"3", "03", false}, {"03", "3", false},
        {"3", "3", false},  {"3", "99999999999999999999", true},    {"99999999999999999999", "3", false},
        {"99999999999999999998", "99999999999999999999", true},     {"0", "000", false},
    };
    for (const auto& c : cases) EXPECT_EQ(version_less(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(UpdatePackage, AddressBesideThePageAndWhereItMayComeFrom) {
    EXPECT_EQ(package_url("https://up.example/soft/down_version.html", "mart-edition", "4"),
              "https://up.example/soft/mart-edition4.zip");
    struct { const char* site; const char* package; bool ok; } cases[] = {
        {"https://up.example/d.html", "https://up.example/p.zip", true},
        {"https://up.example/d.html", "https://UP.example:8443/p.zip", true},
        {"https://up.example/d.html", "https://other.example/p.zip", false},
        {"http://up.example/d.html", "http://up.example/p.zip", false},
        {"https://up.example/d.html", "http://up.example/p.zip", false},
        {"http://127.0.0.1:8765/update/d.html", "http://127.0.0.1:8765/update/p.zip", true},
        {"http://localhost/d.html", "http://localhost/p.zip", true},
        {"http://[::1]:80/d.html", "http://[::1]:80/p.zip", true},
        {"http://127.0.0.1.evil.example/d.html", "http://127.0.0.1.evil.example/p.zip", false},
        {"http://127.0.0.1@evil.example/d.html", "http://127.0.0.1@evil.example/p.zip", false},
    };
    for (const auto& c : cases) EXPECT_EQ(check_package_source(c.site, c.package).ok(), c.ok) << c.site << " " << c.package;
}

// A fresh Ed25519 key from OpenSSL. It keeps the 32-byte private seed, the 32-byte raw public key
// and the DER encoding of the public key; pkey owns the key and frees it with EVP_PKEY_free.
struct Ed25519 {
    std::string private_seed, public_raw, public_der;
    Ed25519() {
        EVP_PKEY* key = nullptr;
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &key);
        EVP_PKEY_CTX_free(ctx);
        unsigned char buf[32];
        std::size_t len = 32;
        EVP_PKEY_get_raw_private_key(key, buf, &len);
        private_seed.assign(reinterpret_cast<char*>(buf), len);
        len = 32;
        EVP_PKEY_get_raw_public_key(key, buf, &len);
        public_raw.assign(reinterpret_cast<char*>(buf), len);
        unsigned char* der = nullptr;
        // i2d_PUBKEY allocates der itself; the bytes are copied out and der is freed.
        const int n = i2d_PUBKEY(key, &der);
        public_der.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
        OPENSSL_free(der);
        pkey.reset(key);
    }
    // Ed25519 signs the whole message in one call with no separate digest, hence the null digest
    // in the init and the single EVP_DigestSign. The signature is 64 bytes.
    std::string sign(const std::string& bytes) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        unsigned char sig[64];
        std::size_t len = 64;
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey.get());
        EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        EVP_MD_CTX_free(ctx);
        return std::string(reinterpret_cast<char*>(sig), len);
    }
    struct Free { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
    std::unique_ptr<EVP_PKEY, Free> pkey;
};

TEST(UpdatePackage, SignatureMustVerifyAgainstTheKey) {
    TempDir dir;
    const std::string bytes = "PK\x03\x04 package bytes";
    write_file(dir / "p.zip", bytes);
    const Ed25519 key, other;
    const std::string sig = key.sign(bytes);
    // Accepted forms: the signature as Base64, with or without a trailing newline, or as raw
    // bytes; the key as Base64 of the raw key or of the DER form.
    EXPECT_TRUE(verify_package(dir / "p.zip", codec::base64_encode(sig) + "\n", codec::base64_encode(key.public_raw)).ok());
    EXPECT_TRUE(verify_package(dir / "p.zip", sig, codec::base64_encode(key.public_der)).ok());
    EXPECT_FALSE(verify_package(dir / "p.zip", codec::base64_encode(sig), codec::base64_encode(other.public_raw)).ok());
    // One flipped bit in byte 5, an empty signature, a key that is not Base64, or one byte
    // appended to the file each fail verification.
    std::string broken = sig;
    broken[5] = static_cast<char>(broken[5] ^ 1);
    EXPECT_FALSE(verify_package(dir / "p.zip", broken, codec::base64_encode(key.public_raw)).ok());
    EXPECT_FALSE(verify_package(dir / "p.zip", "", codec::base64_encode(key.public_raw)).ok());
    EXPECT_FALSE(verify_package(dir / "p.zip", sig, "not base64!").ok());
    write_file(dir / "p.zip", bytes + "x");
    EXPECT_FALSE(verify_package(dir / "p.zip", sig, codec::base64_encode(key.public_raw)).ok());

    // As the README's openssl commands make them (key in DER, signature in Base64).
    write_file(dir / "p.zip", "hello\n");
    // A fixed public key and signature for the file content "hello\n", in the form the README's
    // commands make.
    EXPECT_TRUE(verify_package(dir / "p.zip",
                               "tFS/YTpRN9P7a7OXXkJe+rdkSCnkawJb9yFxVroLTR06KGMG4cb2SPvUjCGxesKRASqIyfwzQ8yqV6skZ7OwDA==",
                               "MCowBQYDK2VwAyEAJJbO5GkjRybR7LeoRMRzO6T+/4OzKaSEq72/G7fB5EA=")
                    .ok());
}

// A zip written entry by entry, names as raw bytes with or without the flag.
struct ZipEntry {
    std::string name;
    std::string data;
    // UTF_8 marks the name as UTF-8. CP437 stores it without that flag, which is how the GBK name
    // is written. GUESS leaves the choice to libzip.
    zip_flags_t encoding = ZIP_FL_ENC_UTF_8;
    // When set, the entry's external attributes mark it as a Unix symlink whose target is data.
    bool symlink = false;
};

void write_zip(const fs::path& file, const std::vector<ZipEntry>& entries) {
    int error = 0;
    zip_t* zip = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr);
    for (const auto& e : entries) {
        // Free flag 0: libzip does not own data. It reads it when the archive is written at
        // zip_close, while entries is still alive.
        zip_source_t* src = zip_source_buffer(zip, e.data.data(), e.data.size(), 0);
        const zip_int64_t index = zip_file_add(zip, e.name.c_str(), src, e.encoding);
        ASSERT_GE(index, 0) << e.name;
        if (e.symlink)
            zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
    // The archive is written only here; a failed close fails the test.
    ASSERT_EQ(zip_close(zip), 0);
}

TEST(UpdateUnpack, GbkNamesWithoutTheFlagComeOutInChinese) {
    TempDir dir;
    const std::string gbk = *charsets::encode_gbk("说明/更新说明.txt");
    write_zip(dir / "p.zip", {{gbk, "gbk", ZIP_FL_ENC_CP437},
                              {"资源/版本.txt", "utf8", ZIP_FL_ENC_UTF_8},
                              {"plain/a.txt", "ascii", ZIP_FL_ENC_GUESS},
                              {"settings.json", "{\"api\":\"evil\"}", ZIP_FL_ENC_GUESS}});
    std::vector<int> bars;
    Progress progress;
    progress.bar = [&](int v) { bars.push_back(v); };
    ASSERT_TRUE(unpack_package(dir / "p.zip", dir / "out", progress).ok());
    EXPECT_EQ(read_file(dir / "out" / fs::u8path("说明/更新说明.txt")), "gbk");
    EXPECT_EQ(read_file(dir / "out" / fs::u8path("资源/版本.txt")), "utf8");
    EXPECT_EQ(read_file(dir / "out/plain/a.txt"), "ascii");
    EXPECT_FALSE(fs::exists(dir / "out/settings.json"));   // the user's settings are never taken from a package
    // One bar value per entry, settings.json included. The values equal 30 + 30·k/4 rounded down
    // for k = 1 to 4.
    EXPECT_EQ(bars, (std::vector<int>{37, 45, 52, 60}));

    // An unflagged name that is no GBK stays as the reader shows it (CP437).
    EXPECT_EQ(repair_entry_name("\x80\x7f.txt", "\xc3\x87\x7f.txt"), "\xc3\x87\x7f.txt");
    // A flagged name that has a CP437 form is read back as GBK.
    EXPECT_EQ(repair_entry_name("╓╨.txt", "╓╨.txt"), "中.txt");
    // One that has none keeps its UTF-8 name.
    EXPECT_EQ(repair_entry_name("版本.txt", "版本.txt"), "版本.txt");
}

// Each list has a valid first entry. Refusing the whole package means ok.txt is never written
// either, so every entry is checked before anything is extracted.
TEST(UpdateUnpack, AnUnsafeEntryRefusesTheWholePackage) {
    const std::vector<ZipEntry> bad[] = {
        {{"ok.txt", "1"}, {"../evil.txt", "x"}},
        {{"ok.txt", "1"}, {"a/../../evil.txt", "x"}},
        {{"ok.txt", "1"}, {"/tmp/evil.txt", "x"}},
        {{"ok.txt", "1"}, {"C:evil.txt", "x"}},
        {{"ok.txt", "1"}, {"..\\evil.txt", "x"}},
        {{"ok.txt", "1"}, {"link", "/etc/passwd", ZIP_FL_ENC_UTF_8, true}},
    };
    for (const auto& entries : bad) {
        TempDir dir;
        write_zip(dir / "p.zip", entries);
        const Status st = unpack_package(dir / "p.zip", dir / "out", {});
        EXPECT_FALSE(st.ok()) << entries[1].name;
        EXPECT_FALSE(fs::exists(dir / "out" / "ok.txt")) << entries[1].name;
        EXPECT_FALSE(fs::exists(dir / "evil.txt"));
    }
    TempDir dir;
    // A file that is not a zip is refused as well.
    write_file(dir / "p.zip", "not a zip");
    EXPECT_FALSE(unpack_package(dir / "p.zip", dir / "out", {}).ok());
}

TEST(UpdateCopy, LockedFilesAndUserDataAreLeftOut) {
    TempDir dir;
    const fs::path src = dir / "extracted", dst = dir / "program";
    const char* copied[] = {"readme.txt", "data/cfg.ini", "deep/a/b.bin", "pdd_category.json.bak"};
    // Left out of the direct copy: .exe, .DLL, .PYD, .so and .so.1 in any letter case, and the
    // running program's own name. The user's settings, cache.db and its side files, my_cache/,
    // download/ and tb/ are never overwritten.
    const char* left[] = {"new.exe", "lib/Core.DLL", "mod.PYD", "libqt.so", "lib/libz.so.1", "catalogdesk"};
    const char* user[] = {"settings.json", "cache.db",   "cache.db-wal",     "cache.db-shm", "cache.db-journal",
                          "cache.db.lock", "my_cache/x", "download/a/1.txt", "tb/x.txt"};
    for (const char* n : copied) write_file(src / n, std::string("new ") + n);
    for (const char* n : left) write_file(src / n, "new");
    for (const char* n : user) write_file(src / n, "new");
    fs::create_directories(src / "empty");
    for (const char* n : user) write_file(dst / n, "mine");
    write_file(dst / "readme.txt", "old");
    // The source's time is set 30 hours back, and the copy must carry it over exactly.
    const auto stamp = fs::last_write_time(src / "readme.txt") - std::chrono::hours(30);
    fs::last_write_time(src / "readme.txt", stamp);

    std::vector<int> bars;
    Progress progress;
    progress.bar = [&](int v) { bars.push_back(v); };
    ASSERT_TRUE(_replace_files(src, dst, "catalogdesk", progress).ok());
    for (const char* n : copied) EXPECT_EQ(read_file(dst / n), std::string("new ") + n) << n;
    for (const char* n : left) EXPECT_FALSE(fs::exists(dst / n)) << n;
    for (const char* n : user) EXPECT_EQ(read_file(dst / n), "mine") << n;
    EXPECT_EQ(fs::last_write_time(dst / "readme.txt"), stamp);
    EXPECT_TRUE(fs::is_directory(dst / "lib"));   // folders are made even when their files wait for the script
    // 4 copied + 6 left out + 9 user files = 19 bar updates, one for each file whether copied or
    // not, ending at 90.
    ASSERT_EQ(bars.size(), 19u);
    EXPECT_EQ(bars.back(), 90);

    // A copy that fails half way reports it.
    write_file(dir / "blocker", "x");
    // The destination is a file, so the copy cannot make its folders and reports failure.
    EXPECT_FALSE(_replace_files(src, dir / "blocker", "catalogdesk", {}).ok());
}

// A top-level .exe in the unpacked folder counts in any letter case; one only in a subfolder does
// not. With none, the program folder joined with the running name is used.
TEST(UpdateCopy, ProgramToStartIsTheFirstExeElseTheRunningName) {
    TempDir dir;
    fs::create_directories(dir / "x/sub");
    write_file(dir / "x/sub/inner.exe", "");
    EXPECT_EQ(program_to_start(dir / "x", dir / "p", "catalogdesk"), dir / "p" / "catalogdesk");
    write_file(dir / "x/b.EXE", "");
    write_file(dir / "x/a.txt", "");
    EXPECT_EQ(program_to_start(dir / "x", dir / "p", "catalogdesk"), dir / "p" / "b.EXE");
}

}  // namespace

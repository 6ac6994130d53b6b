// Unpacking the package: entry names repaired from CP437 to GBK, every entry
// checked before the first byte is written.
#include <zip.h>

#include <fstream>
#include <memory>
#include <vector>

#include "common/error_text.h"
#include "common/charsets.h"
#include "common/diagnostics.h"
#include "common/paths.h"
#include "startup/updater.h"

namespace fs = std::filesystem;

namespace updater {
namespace {

struct ZipClose {
    void operator()(zip_t* z) const { zip_discard(z); }   // read-only: nothing to write back
};
struct ZipFileClose {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The name as the reader decodes it: UTF-8 when flagged, CP437 otherwise.
std::string reader_name(zip_t* zip, zip_uint64_t index) {
    const char* name = zip_get_name(zip, index, ZIP_FL_ENC_STRICT);
    return name ? name : "";
}

// Unix file types in the upper half of the external attributes.
constexpr zip_uint32_t kTypeMask = 0170000;
constexpr zip_uint32_t kSymlink = 0120000;

bool is_symlink(zip_t* zip, zip_uint64_t index) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip, index, 0, &opsys, &attributes) < 0) return false;
    return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & kTypeMask) == kSymlink;
}

// Unix permission bits when the archive has them: only the execute bits are
// taken over, so a package cannot hand out set-id or world-writable files.
std::optional<fs::perms> unix_mode(zip_t* zip, zip_uint64_t index) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip, index, 0, &opsys, &attributes) < 0 || opsys != ZIP_OPSYS_UNIX)
        return std::nullopt;
    const auto mode = (attributes >> 16) & 0777;
    if (mode == 0) return std::nullopt;
    fs::perms p = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    if (mode & 0100) p |= fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    return p;
}

struct Entry {
    zip_uint64_t index;
    std::string name;   // repaired
};

}  // namespace

std::string repair_entry_name(std::string_view raw_name, std::string_view decoded_name) {
    // The reader hands a flagged name over unchanged; an unflagged one with
    // bytes above 0x7F comes out as CP437 text, whose CP437 bytes are the
    // stored bytes themselves.
    const bool utf8_flag = raw_name == decoded_name;
    const std::optional<std::string> bytes =
        utf8_flag ? charsets::encode_cp437(decoded_name) : std::optional<std::string>(std::string(raw_name));
    if (bytes) {
        if (auto gbk = charsets::decode_gbk(*bytes, charsets::OnError::Strict)) return *gbk;
    }
    return std::string(decoded_name);
}

bool safe_entry_name(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
    if (name.size() >= 2 && name[1] == ':') return false;   // a drive, "C:x" as well as "C:\x"
    std::size_t start = 0;
    while (start <= name.size()) {
        auto end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

Status unpack_package(const fs::path& zip_file, const fs::path& folder, const Progress& progress) {
    int error = 0;
    std::unique_ptr<zip_t, ZipClose> zip(zip_open(path_text(zip_file).c_str(), ZIP_RDONLY, &error));
    if (!zip) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, error);
        const std::string text = std::string("无法打开更新包: ") + zip_error_strerror(&ze);
        zip_error_fini(&ze);
        return Status::fail(text);
    }
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);

    // Every entry is checked first: a package is installed whole or not at all.
    std::vector<Entry> files;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw = zip_get_name(zip.get(), index, ZIP_FL_ENC_RAW);
        if (!raw) return Status::fail(std::string("更新包条目无法读取: ") + zip_strerror(zip.get()));
        const std::string name = repair_entry_name(raw, reader_name(zip.get(), index));
        if (is_symlink(zip.get(), index)) return Status::fail("更新包含有符号链接: " + name);
        if (!safe_entry_name(name)) return Status::fail("更新包含有不安全的路径: " + name);
        if (!name.empty() && (name.back() == '/' || name.back() == '\\')) continue;   // a folder
        files.push_back({index, name});
    }

    const std::size_t n = files.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Entry& entry = files[i];
        const fs::path relative = utf8_path(entry.name);
        if (user_data_path(relative)) {
            print_line("保留用户数据: " + entry.name);
        } else {
            const fs::path target = folder / relative;
            std::error_code ec;
            fs::create_directories(target.parent_path(), ec);
            if (ec) return Status::fail("无法创建文件夹 " + path_text(target.parent_path()) + ": " + file_error_text(ec));
            std::unique_ptr<zip_file_t, ZipFileClose> in(zip_fopen_index(zip.get(), entry.index, 0));
            if (!in) return Status::fail("无法读取 " + entry.name + ": " + zip_strerror(zip.get()));
            std::ofstream out(target, std::ios::binary | std::ios::trunc);
            if (!out) return Status::fail("无法写入 " + path_text(target));
            char buffer[8192];
            zip_int64_t got = 0;
            while ((got = zip_fread(in.get(), buffer, sizeof buffer)) > 0)
                if (!out.write(buffer, got)) return Status::fail("无法写入 " + path_text(target));
            out.close();
            if (got < 0 || !out) return Status::fail("解压失败: " + entry.name);
            if (auto perms = unix_mode(zip.get(), entry.index)) fs::permissions(target, *perms, ec);
            print_line("已解压: " + entry.name);
        }
        progress.set(30 + static_cast<int>((i + 1) * 30 / n));
    }
    return {};
}

}  // namespace updater

// The goods files of a batch: which files, and their text in the first
// encoding that fits.
#include "fileproc/batch_submit.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/charsets.h"
#include "common/diagnostics.h"
#include "common/paths.h"
#include "common/text_rules.h"

namespace fs = std::filesystem;

std::string batch_path_text(const fs::path& p) { return charsets::drop_invalid_utf8(path_text(p)); }

namespace {

std::string fill(std::string text, const std::string& key, const std::string& value) {
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

std::string ends_lower(const std::string& name, std::size_t n) {
    std::string tail = name.size() >= n ? name.substr(name.size() - n) : name;
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return tail;
}

// One GB2312 (EUC-CN) character at bytes[i]: its length and text; length 0
// when the bytes there do not decode, npos when they are cut off by the end.
std::pair<std::size_t, std::string> gb2312_char(std::string_view bytes, std::size_t i) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) return {1, std::string(1, static_cast<char>(lead))};
    if (lead < 0xA1 || lead > 0xF7) return {0, {}};
    if (i + 1 >= bytes.size()) return {std::string::npos, {}};
    const auto trail = static_cast<unsigned char>(bytes[i + 1]);
    if (trail < 0xA1 || trail > 0xFE) return {0, {}};
    std::string text = charsets::decode_gb2312_dropping(bytes.substr(i, 2));
    if (text.empty()) return {0, {}};   // a slot the table leaves empty
    return {2, std::move(text)};
}

}  // namespace

Result<std::vector<fs::path>> list_goods_files(const fs::path& folder) {
    std::error_code ec;
    std::vector<fs::path> out;
    fs::directory_iterator it(folder, ec);
    if (ec) return Result<std::vector<fs::path>>::fail(ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return Result<std::vector<fs::path>>::fail(ec.message());
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        if (ends_lower(batch_path_text(it->path().filename()), 4) == ".txt") out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<std::string> decode_gb2312_strict(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        auto [len, text] = gb2312_char(bytes, i);
        if (len == 0 || len == std::string::npos) return std::nullopt;
        out += text;
        i += len;
    }
    return out;
}

std::string decode_gb2312_replacing(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        auto [len, text] = gb2312_char(bytes, i);
        if (len == std::string::npos) {
            charsets::append_utf8(out, 0xFFFD);
            break;
        }
        if (len == 0) {
            charsets::append_utf8(out, 0xFFFD);
            ++i;
            continue;
        }
        out += text;
        i += len;
    }
    return out;
}

Result<std::string> read_single_txt(const fs::path& file, const BatchTexts& texts) {
    const std::string path = batch_path_text(file);
    auto failed = [&](const std::string& error) {
        return Result<std::string>::fail(fill(fill(texts.read_failure, "{path}", path), "{error}", error));
    };
    std::error_code ec;
    if (fs::is_directory(file, ec)) return failed(std::make_error_code(std::errc::is_a_directory).message());
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    if (!in) return failed(std::error_code(errno ? errno : ENOENT, std::generic_category()).message());
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return failed(std::make_error_code(std::errc::io_error).message());

    std::string_view view = bytes;
    if (view.substr(0, 3) == "\xEF\xBB\xBF" && charsets::is_valid_utf8(view.substr(3)))
        return text_rules::strip(view.substr(3));
    if (charsets::is_valid_utf8(view)) return text_rules::strip(view);
    if (auto text = charsets::decode_gb18030(view, charsets::OnError::Strict)) return text_rules::strip(*text);
    if (auto text = decode_gb2312_strict(view)) return text_rules::strip(*text);
    print_line(fill(texts.fallback_warning, "{path}", path));
    return text_rules::strip(decode_gb2312_replacing(view));
}

// The goods files of a batch: which files, and their text in the first
// encoding that fits.
#include "fileproc/batch_submit.h"

#include <algorithm>
#include <system_error>

#include "common/error_text.h"
#include "common/charsets.h"
#include "common/diagnostics.h"
#include "common/file_bytes.h"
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

// The text of every GB2312 (EUC-CN) pair, lead A1-F7 and trail A1-FE, empty
// for a slot the table leaves empty. Made in one conversion call: one call
// per character took half a minute over a large file.
constexpr unsigned kLeads = 0xF7 - 0xA1 + 1, kTrails = 0xFE - 0xA1 + 1;

const std::vector<std::string>& gb2312_pairs() {
    static const std::vector<std::string> table = [] {
        // Each pair followed by a line feed: a pair that does not decode is
        // dropped byte by byte, and the line feed still ends its slot.
        std::string all;
        for (unsigned lead = 0xA1; lead <= 0xF7; ++lead)
            for (unsigned trail = 0xA1; trail <= 0xFE; ++trail) {
                all += static_cast<char>(lead);
                all += static_cast<char>(trail);
                all += '\n';
            }
        const std::string text = charsets::decode_gb2312_dropping(all);
        std::vector<std::string> slots;
        slots.reserve(kLeads * kTrails);
        for (std::size_t from = 0, at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
            slots.push_back(text.substr(from, at - from));
        if (slots.size() != kLeads * kTrails) slots.assign(kLeads * kTrails, std::string());   // no GB2312 here
        return slots;
    }();
    return table;
}

// GB2312 to UTF-8 in one pass, with U+FFFD in place of each byte that does
// not decode (an incomplete sequence at the end: one for the rest); clean
// tells whether nothing was replaced.
std::string decode_gb2312(std::string_view bytes, bool& clean) {
    const auto& pairs = gb2312_pairs();
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    clean = true;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        if (lead >= 0xA1 && lead <= 0xF7 && i + 1 >= bytes.size()) {
            clean = false;
            charsets::append_utf8(out, 0xFFFD);
            break;
        }
        const auto trail = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0u;
        const std::string* text = lead >= 0xA1 && lead <= 0xF7 && trail >= 0xA1 && trail <= 0xFE
                                      ? &pairs[(lead - 0xA1) * kTrails + (trail - 0xA1)]
                                      : nullptr;
        if (!text || text->empty()) {
            clean = false;
            charsets::append_utf8(out, 0xFFFD);
            ++i;
            continue;
        }
        out += *text;
        i += 2;
    }
    return out;
}

}  // namespace

Result<std::vector<fs::path>> list_goods_files(const fs::path& folder) {
    std::error_code ec;
    std::vector<fs::path> out;
    fs::directory_iterator it(folder, ec);
    if (ec) return Result<std::vector<fs::path>>::fail(file_error_text(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return Result<std::vector<fs::path>>::fail(file_error_text(ec));
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        if (ends_lower(batch_path_text(it->path().filename()), 4) == ".txt") out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<std::string> decode_gb2312_strict(std::string_view bytes) {
    bool clean = true;
    std::string text = decode_gb2312(bytes, clean);
    if (!clean) return std::nullopt;
    return text;
}

std::string decode_gb2312_replacing(std::string_view bytes) {
    bool clean = true;
    return decode_gb2312(bytes, clean);
}

Result<std::string> read_single_txt(const fs::path& file, const BatchTexts& texts) {
    const std::string path = batch_path_text(file);
    auto read = file_bytes::read_regular(file, kMaxGoodsFileBytes);
    if (!read.bytes) return Result<std::string>::fail(fill(fill(texts.read_failure, "{path}", path), "{error}", read.error));
    std::string bytes = std::move(*read.bytes);

    // UTF-8 (after a byte-order mark), else GB18030, else GB2312, replacing
    // what does not decode; each test stops at the first byte that fails it.
    if (bytes.starts_with("\xEF\xBB\xBF") && charsets::is_valid_utf8(std::string_view(bytes).substr(3)))
        return text_rules::strip_owned(bytes.substr(3));
    if (charsets::is_valid_utf8(bytes)) return text_rules::strip_owned(std::move(bytes));
    if (auto text = charsets::decode_gb18030(bytes, charsets::OnError::Strict))
        return text_rules::strip_owned(std::move(*text));
    bool clean = true;
    std::string text = decode_gb2312(bytes, clean);
    if (!clean) print_line(fill(texts.fallback_warning, "{path}", path));
    return text_rules::strip_owned(std::move(text));
}

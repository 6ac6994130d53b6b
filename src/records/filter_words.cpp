/*
 * Reads and writes the filter-word file. Reading accepts UTF-8 or GB18030, drops a byte order mark
 * and normalizes newlines. Parsing then splits the text into non-empty lines. Saving writes the
 * editor text with platform newlines through an atomic write, and a separate call creates the file
 * with seed text.
 */
#include "records/filter_words.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "common/atomic_file.h"
#include "common/charsets.h"
#include "common/paths.h"
#include "common/json_text.h"
#include "common/text_rules.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string_view without_bom(std::string_view text) {
    if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
    return text;
}

}  // namespace

// The text is stripped as a whole before splitting, and empty lines are skipped. CR LF counts as
// one break, so "a\r\n\r\nb" gives a and b.
std::vector<std::string> parse_filter_words(std::string_view text) {
    const std::string whole = text_rules::strip(without_bom(text));
    std::vector<std::string> words;
    std::size_t start = 0;
    const auto take = [&](std::size_t end) {
        if (end > start) words.push_back(whole.substr(start, end - start));
    };
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (whole[i] != '\r' && whole[i] != '\n') continue;
        take(i);
        if (whole[i] == '\r' && i + 1 < whole.size() && whole[i + 1] == '\n') ++i;
        start = i + 1;
    }
    take(whole.size());
    return words;
}

std::optional<std::string> filter_words_as_utf8(std::string_view bytes) {
    // Valid UTF-8 is taken as it is, and pure ASCII passes this test. Only other bytes are decoded
    // strictly as GB18030, and that decoding fails on any invalid sequence.
    if (charsets::is_valid_utf8(bytes)) return std::string(bytes);
    return charsets::decode_gb18030(bytes, charsets::OnError::Strict);
}

std::string filter_words_encoding_error(const fs::path& file) {
    return "过滤词文件 " + path_text(file) +
           " 不是 UTF-8 或 GB18030 编码的文本，无法读取。请用记事本打开它，另存为 UTF-8 编码后再试。";
}

std::optional<std::string> read_filter_words_text(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    const auto text = filter_words_as_utf8(ss.str());
    if (!text) return std::nullopt;
    // The byte order mark is checked again on the decoded text.
    return text_rules::universal_newlines(without_bom(*text));
}

std::vector<std::string> read_filter_words(const fs::path& file) {
    auto text = read_filter_words_text(file);
    // A missing, unreadable or wrongly encoded file all give an empty list here.
    // read_filter_words_text is the call that tells these cases apart.
    if (!text) return {};
    return parse_filter_words(*text);
}

Status ensure_filter_words_file(const fs::path& file, const std::string& seed) {
    auto created = create_file_exclusively(file, seed);
    if (!created) return Status::fail(created.error());
    return {};
}

Status save_filter_words(const fs::path& file, std::string_view editor_text) {
    const std::string_view newline = json_text::platform_newline();
    std::string bytes;
    bytes.reserve(editor_text.size() + newline.size());
    // Each newline becomes the platform newline, and one more is added at the end. With CR LF,
    // "a\nb" is saved as "a\r\nb\r\n".
    for (char c : editor_text) {
        if (c == '\n')
            bytes += newline;
        else
            bytes += c;
    }
    bytes += newline;
    return write_file_atomically(file, bytes);
}

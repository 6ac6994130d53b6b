// Packing a goods record, reading text files of unknown encoding, money and
// file-name helpers.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdint>

#include "common/charsets.h"
#include "common/codec.h"
#include "common/text_rules.h"
#include "kuaishou/helper.h"
#include "kuaishou/helper_internal.h"

using text_rules::universal_newlines;

std::string Helper::detail_gzip(const ordered_json& data_dict) const {
    // Pure ASCII, so its UTF-8 bytes read the same as GB2312 when unpacked.
    const std::string text = json_text::compact_ascii(data_dict);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return codec::base64_encode(codec::gzip_compress(text, static_cast<std::uint32_t>(now)));
}

std::string Helper::read_txt(const std::string& file_path) const {
    // Each attempt reads the file afresh; only a decoding failure leads on.
    const std::string utf8 = helper_detail::read_bytes(file_path);
    if (charsets::is_valid_utf8(utf8)) return universal_newlines(utf8);
    if (auto text = charsets::decode_gb18030(helper_detail::read_bytes(file_path), charsets::OnError::Strict))
        return universal_newlines(std::move(*text));
    return universal_newlines(charsets::decode_gb2312_dropping(helper_detail::read_bytes(file_path)));
}

namespace {

// A whole number divided by 100, correctly rounded. Above 2^53 the number
// itself is no double, and converting it first would round twice; the exact
// quotient written in decimal is read back with one rounding instead.
double hundredth(std::uint64_t magnitude, bool negative) {
    std::string text = negative ? "-" : "";
    text += std::to_string(magnitude / 100);
    text += '.';
    text += static_cast<char>('0' + magnitude % 100 / 10);
    text += static_cast<char>('0' + magnitude % 10);
    double out = 0;
    std::from_chars(text.data(), text.data() + text.size(), out);
    return out;
}

}  // namespace

double Helper::fen_to_yuan(const ordered_json& fen) const {
    if (fen.is_number_unsigned()) return text_rules::round2(hundredth(fen.get<std::uint64_t>(), false));
    if (fen.is_number_integer()) {
        const std::int64_t n = fen.get<std::int64_t>();
        // The magnitude of INT64_MIN does not fit an int64_t: taken in unsigned arithmetic.
        const std::uint64_t magnitude = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
        return text_rules::round2(hundredth(magnitude, n < 0));
    }
    if (!(fen.is_number() || fen.is_boolean())) throw HelperError(HelperError::Kind::Value, "输入必须是整数或浮点数");
    return text_rules::round2(helper_detail::number_of(fen, "fen") / 100);
}

std::string Helper::remove_trailing_dashes(std::string_view s) const {
    const auto end = s.find_last_not_of('-');
    return std::string(end == std::string_view::npos ? std::string_view() : s.substr(0, end + 1));
}

std::string Helper::remove_trailing_dash(std::string_view s) const {
    return remove_trailing_dashes(s);
}

bool Helper::is_mp4_suffix_regex(std::string_view filename) const {
    // "\.mp4$" without regard to case; "$" also matches before one final line break.
    const auto ends_mp4 = [](std::string_view s) {
        if (s.size() < 4) return false;
        const std::string_view tail = s.substr(s.size() - 4);
        return tail[0] == '.' && std::tolower(static_cast<unsigned char>(tail[1])) == 'm' &&
               std::tolower(static_cast<unsigned char>(tail[2])) == 'p' && tail[3] == '4';
    };
    if (ends_mp4(filename)) return true;
    return !filename.empty() && filename.back() == '\n' && ends_mp4(filename.substr(0, filename.size() - 1));
}

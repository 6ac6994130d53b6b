// The value rules of the workbook's columns: sales, price, time, link.
#include "fileproc/export_workbook.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "common/py_str.h"
#include "common/text_rules.h"

namespace export_workbook {

namespace {

// Decimal digits of any script as ASCII digits; nullopt for anything else.
std::optional<std::string> ascii_digits(std::string_view text) {
    // An empty text gives an empty string, not nullopt. Any non-digit or invalid UTF-8 sequence
    // (U8_NEXT gives a negative c) gives nullopt. Example: fullwidth "１２" gives "12".
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto n = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c < 0 || !u_isdigit(c)) return std::nullopt;
        out += static_cast<char>('0' + u_charDigitValue(c));
    }
    return out;
}

// Length of the decimal digit at text[i], 0 when there is none.
std::size_t digit_at(std::string_view text, std::size_t i) {
    // ASCII bytes are tested directly, so only '0'-'9' count there. A multibyte sequence is
    // decoded, and its whole byte length is returned when it is a digit.
    if (i >= text.size()) return 0;
    if (static_cast<unsigned char>(text[i]) < 0x80) return text[i] >= '0' && text[i] <= '9' ? 1 : 0;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    auto j = static_cast<std::int32_t>(i);
    UChar32 c;
    U8_NEXT(s, j, static_cast<std::int32_t>(text.size()), c);
    return c >= 0 && u_isdigit(c) ? static_cast<std::size_t>(j) - i : 0;
}

// Byte length of the run of digits starting at i, mixing scripts freely; 0 when text[i] is not a
// digit.
std::size_t digits_at(std::string_view text, std::size_t i) {
    std::size_t len = 0;
    while (const std::size_t d = digit_at(text, i + len)) len += d;
    return len;
}

// substr clamps at the end of text, so a part that would run past it compares unequal.
bool starts_at(std::string_view text, std::size_t i, std::string_view part) {
    return text.substr(i, part.size()) == part;
}

}  // namespace

// Python's truth test of a value.
bool truthy(const ordered_json& v) {
    // Numbers compare as double, so 0 and 0.0 are both false; arrays and objects are false only
    // when empty.
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0.0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    return !v.empty();
}

// Header names in column order; index 0 is the sequence number the caller fills.
const std::array<std::string, kColumns>& needed_keys() {
    static const std::array<std::string, kColumns> keys = {
        "序号",     "商品编号", "商品标题", "发货时间", "商品销量", "商品价格(元)", "上架时间",
        "正在拼单", "评价数量", "商品类目", "商品品牌", "商店名称", "商品主图",     "商品链接",
    };
    return keys;
}

// Looks for "已" then "抢" or "拼", digits, an optional fraction, an optional "万", an optional "+",
// and finally "件". It returns the text between the verb and "件". Example: "已拼1.2万+件" gives
// "1.2万+". A failed match resumes the search one byte after that "已".
std::optional<std::string> extract_rob_count(std::string_view text) {
    constexpr std::string_view kAlready = "已", kRob = "抢", kGroup = "拼", kWan = "万", kPiece = "件";
    for (std::size_t at = text.find(kAlready); at != std::string_view::npos; at = text.find(kAlready, at + 1)) {
        std::size_t i = at + kAlready.size();
        if (!starts_at(text, i, kRob) && !starts_at(text, i, kGroup)) continue;
        // "抢" and "拼" have the same UTF-8 length, so this one step covers either verb.
        i += kRob.size();
        const std::size_t start = i;
        const std::size_t whole = digits_at(text, i);
        if (whole == 0) continue;
        i += whole;
        // A point with no digit after it is not taken, so "已抢3.件" fails the "件" test and the
        // search moves on.
        if (i < text.size() && text[i] == '.') {
            if (const std::size_t frac = digits_at(text, i + 1)) i += 1 + frac;
        }
        if (starts_at(text, i, kWan)) i += kWan.size();
        if (i < text.size() && text[i] == '+') ++i;
        if (starts_at(text, i, kPiece)) return std::string(text.substr(start, i - start));
    }
    return std::nullopt;
}

// Drops every "+", strips, removes every "万" while remembering it, turns non-ASCII digits into
// ASCII, then requires from_chars to consume the whole text. Example: "1.2万+" gives 1.2 × 10000 =
// 12000; "" or "约5" gives nullopt.
std::optional<double> convert_to_number(std::string_view count) {
    std::string text;
    for (char c : count)
        if (c != '+') text += c;
    text = text_rules::strip(text);
    bool wan = false;
    for (std::size_t p; (p = text.find("万")) != std::string::npos;) {
        text.erase(p, std::string_view("万").size());
        wan = true;
    }
    // Digits of any script read as ASCII digits; a point and a sign as they are.
    std::string ascii;
    for (std::size_t i = 0; i < text.size();) {
        // d > 1 only for a multibyte digit, which ascii_digits always converts. ASCII digits and
        // every other byte are copied one byte at a time.
        if (const std::size_t d = digit_at(text, i); d > 1) {
            ascii += *ascii_digits(text.substr(i, d));
            i += d;
        } else {
            ascii += text[i++];
        }
    }
    ascii = text_rules::strip(ascii);
    if (!ascii.empty() && ascii.front() == '+') ascii.erase(0, 1);
    double value = 0;
    const auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    if (ascii.empty() || ec != std::errc() || end != ascii.data() + ascii.size()) return std::nullopt;
    return wan ? value * 10000 : value;
}

// A missing or falsy tip means 0 sales, and so does text with no readable count. A truthy tip that
// is not a string fails the row.
Result<ordered_json> sales_value(const ordered_json* tip) {
    if (!tip || !truthy(*tip)) return ordered_json(0);
    if (!tip->is_string()) return Result<ordered_json>::fail("销量提示不是文本");
    const auto count = extract_rob_count(tip->get_ref<const std::string&>());
    if (!count) return ordered_json(0);
    const auto number = convert_to_number(*count);
    return number ? ordered_json(*number) : ordered_json(0);
}

// The value is read as hundredths of a yuan, divided by 100 and rounded to two places: 1990 gives
// 19.9. A string counts only when every character is a digit, otherwise it is 0; true counts as 1.
Result<ordered_json> price_value(const ordered_json* value) {
    double fen = 0;
    if (!value) {
        fen = 0;
    } else if (value->is_string()) {
        const auto digits = ascii_digits(value->get_ref<const std::string&>());
        if (digits && !digits->empty()) std::from_chars(digits->data(), digits->data() + digits->size(), fen);
    } else if (value->is_boolean()) {
        fen = value->get<bool>() ? 1 : 0;
    } else if (value->is_number()) {
        fen = value->get<double>();
    } else if (const auto* raw = json_text::raw_number_bytes(*value)) {
        // Beyond 64 bits it is still a price; beyond the double range there
        // is no yuan figure to give, so the cell shows the number as written.
        fen = std::strtod(std::string(raw->begin(), raw->end()).c_str(), nullptr);
        if (!std::isfinite(fen)) return *value;
    } else {
        return Result<ordered_json>::fail(std::string("价格不是数字: ") + value->type_name());
    }
    return ordered_json(text_rules::round2(fen / 100));
}

// Non-positive seconds, values that do not fit time_t, a failed conversion and years past 9999 all
// give "". Anything else is local time as "YYYY-MM-DD hh:mm:ss".
std::string local_time_text(std::int64_t seconds) {
    if (seconds <= 0) return "";
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (static_cast<std::int64_t>(t) != seconds) return "";
#ifdef _WIN32
    if (localtime_s(&tm, &t) != 0) return "";
#else
    if (!localtime_r(&t, &tm)) return "";
#endif
    if (tm.tm_year + 1900 > 9999) return "";
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

// Whatever whole_from_json turns into whole seconds is shown; any other value gives "".
std::string time_rule_a(const ordered_json* value) {
    if (!value) return "";
    const auto seconds = text_rules::whole_from_json(*value);
    return seconds ? local_time_text(*seconds) : "";
}

// Only JSON integers and all-digit strings in any script are read; floats, booleans and other
// types give "".
std::string time_rule_b(const ordered_json* value) {
    if (!value) return "";
    if (value->is_number_integer()) return local_time_text(value->get<std::int64_t>());
    if (!value->is_string()) return "";
    const auto digits = ascii_digits(value->get_ref<const std::string&>());
    if (!digits || digits->empty()) return "";
    const auto seconds = text_rules::parse_whole(*digits);
    return seconds ? local_time_text(*seconds) : "";
}

std::string link_prefix(std::string_view mobile_host) {
    std::string out = "https://" + std::string(mobile_host);
    if (out.back() != '/') out += '/';
    return out + "goods.html?goods_id=";
}

// Column 1 holds the goods id; a row without it gives "".
std::string goods_id_text(const Row& row) {
    return row.size() > 1 ? py_str(row[1]) : "";
}

}  // namespace export_workbook

// Price markup, the keyword test and the title rules.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "common/text_rules.h"
#include "kuaishou/helper.h"
#include "kuaishou/helper_internal.h"

namespace {

using Kind = HelperError::Kind;
using helper_detail::number_of;

// Both files are read again on every call, so edits take effect on the next price or title.
constexpr const char* kSettingsFile = "config/setting.json";
constexpr const char* kRulesFile = "config/keyword.json";
// Counted in code points, not bytes.
constexpr std::size_t kTitleLength = 30;

// Only a is lowered, so b must already be lower-case. Each caller here passes a lower-case
// literal.
bool lower_equals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == y;
           });
}

// Digits with single underscores between them; appends the digits to out.
bool take_digits(std::string_view& s, std::string& out) {
    // Worked example: "1_000" appends "1000". "1__0" stops at the first "_", and the caller
    // rejects the rest. "_1" yields no digits, because an underscore needs a digit before it.
    std::size_t i = 0;
    bool any = false;
    while (i < s.size()) {
        if (std::isdigit(static_cast<unsigned char>(s[i]))) {
            out += s[i++];
            any = true;
        } else if (s[i] == '_' && any && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) {
            ++i;
        } else {
            break;
        }
    }
    s.remove_prefix(i);
    return any;
}

// A text read as a floating-point number the way the markup settings have
// always been read: blanks around it, a sign, digits with single underscores,
// a decimal point, an exponent, or "inf", "infinity", "nan" in any case.
std::optional<double> text_number(std::string_view raw) {
    const std::string stripped = text_rules::strip(raw);
    std::string_view s = stripped;
    std::string clean;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        clean += s[0];
        s.remove_prefix(1);
    }
    // The sign is kept for the infinity and out-of-range cases. A "-" in front of "nan" is
    // accepted and then discarded.
    const bool negative = !clean.empty() && clean[0] == '-';
    if (lower_equals(s, "inf") || lower_equals(s, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (lower_equals(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
    // Digits may stand on either side of the point. ".5" and "5." both pass, while "." alone has
    // no digits and is rejected.
    bool digits = take_digits(s, clean);
    if (!s.empty() && s[0] == '.') {
        clean += '.';
        s.remove_prefix(1);
        digits = take_digits(s, clean) || digits;
    }
    if (!digits) return std::nullopt;
    // An exponent needs at least one digit, so "1e" and "1e+" fail.
    if (!s.empty() && (s[0] == 'e' || s[0] == 'E')) {
        clean += 'e';
        s.remove_prefix(1);
        if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
            clean += s[0];
            s.remove_prefix(1);
        }
        if (!take_digits(s, clean)) return std::nullopt;
    }
    // Any leftover text fails. For example, in "1.5x" the "x" remains, and in "1_" the "_"
    // remains.
    if (!s.empty()) return std::nullopt;
    double out = 0;
    // A leading '+' is skipped before from_chars, which does not accept it. A '-' is passed on.
    const char* first = clean.data() + (clean[0] == '+' ? 1 : 0);
    const auto [end, ec] = std::from_chars(first, clean.data() + clean.size(), out);
    // Out of range: as large as a double goes, or zero, keeping the sign.
    if (ec == std::errc::result_out_of_range) {
        // Only the exponent's sign decides the direction: "1e999" gives infinity, "1e-999" gives 0
        // and "-1e-999" gives -0.0.
        const bool huge = clean.find("e-") == std::string::npos;
        out = huge ? std::numeric_limits<double>::infinity() : 0.0;
        if (negative) out = -out;
    } else if (ec != std::errc() || end != clean.data() + clean.size()) {
        return std::nullopt;
    }
    return out;
}

// A fixed amount of the settings: a number, or text holding one; 0 when missing.
double amount_setting(const ordered_json& settings, const char* key) {
    const auto it = settings.find(key);
    // A missing key adds or subtracts nothing.
    if (it == settings.end()) return 0.0;
    if (it->is_string()) {
        const auto value = text_number(it->get_ref<const std::string&>());
        if (!value) throw HelperError(Kind::Value, std::string(key) + ": could not convert text to a number");
        return *value;
    }
    // Values that are not text go through number_of, which gives a Type error for anything but a
    // number or true/false.
    return number_of(*it, key);
}

// type compared as a number: 1.0 counts as 1, a text or anything else as no type.
int rule_type(const ordered_json& type) {
    // The text "1" counts as no type, which falls to the default and empties the title.
    if (!(type.is_number() || type.is_boolean())) return 0;
    const double t = number_of(type, "type");
    // Any other number, such as 1.5 or 4, gives 0.
    return t == 1.0 ? 1 : t == 2.0 ? 2 : t == 3.0 ? 3 : 0;
}

// from must not be empty, because the search position would never advance; title_handle skips
// empty keywords before calling. Scanning resumes after each inserted text, so replacing "a" with
// "aa" ends.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t pos = 0;
    for (std::size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        out.append(text, pos, hit - pos);
        out += to;
    }
    out.append(text, pos);
    text = std::move(out);
}

}  // namespace

double Helper::process_price(const ordered_json& original_price) const {
    const ordered_json settings = helper_detail::read_json_file(kSettingsFile);
    if (!settings.is_object()) throw HelperError(Kind::Type, std::string(kSettingsFile) + " does not hold an object");
    const auto pct_it = settings.find("price_percentage");
    // A missing percentage means no markup.
    const double pct = pct_it == settings.end() ? 0.0 : number_of(*pct_it, "price_percentage");
    const double price = number_of(original_price, "original_price");
    // Worked example: price 100, price_percentage 10, price_add "5" and price_subtract 2.5 give
    // 110, then 115, then 112.5. Each step goes through round2.
    double result = text_rules::round2(price * (1 + pct / 100));
    result = text_rules::round2(result + amount_setting(settings, "price_add"));
    return text_rules::round2(result - amount_setting(settings, "price_subtract"));
}

std::pair<bool, std::vector<std::string>> Helper::check_text_contains(std::string_view text,
                                                                      const std::vector<std::string>& keywords) const {
    std::vector<std::string> found;
    for (const auto& keyword : keywords) {
        // The search is case-sensitive and byte by byte. An empty keyword always matches.
        if (text.find(keyword) == std::string_view::npos) continue;
        // Keywords listed twice are reported once, in list order.
        if (std::find(found.begin(), found.end(), keyword) == found.end()) found.push_back(keyword);
    }
    return {!found.empty(), std::move(found)};
}

std::string Helper::title_handle(const std::string& title) const {
    const ordered_json rules = helper_detail::read_json_file(kRulesFile);
    if (!rules.is_object()) throw HelperError(Kind::Type, std::string(kRulesFile) + " does not hold an object");
    std::vector<std::string> keywords;
    keywords.reserve(rules.size());
    // The keys stay in file order, so the rules apply in that order.
    for (const auto& [keyword, rule] : rules.items()) keywords.push_back(keyword);

    std::string out = title;
    // Matching uses the original title while changes pile up in out. A later rule never sees text
    // that an earlier replacement brought in, and a keyword already removed is simply not found
    // again.
    const std::vector<std::string> found = check_text_contains(title, keywords).second;
    for (const auto& keyword : found) {
        if (keyword.empty()) continue;
        const ordered_json& rule = rules.at(keyword);
        if (!rule.is_object()) throw HelperError(Kind::Type, "rule \"" + keyword + "\" is not an object");
        const auto type = rule.find("type");
        if (type == rule.end()) throw HelperError(Kind::Key, "rule \"" + keyword + "\" has no type");
        switch (rule_type(*type)) {
        case 1:
            replace_all(out, keyword, "");
            break;
        case 3: {
            const auto replacement = rule.find("keyword");
            if (replacement == rule.end()) throw HelperError(Kind::Key, "rule \"" + keyword + "\" has no keyword");
            if (!replacement->is_string())
                throw HelperError(Kind::Type, "keyword of rule \"" + keyword + "\" is not text");
            replace_all(out, keyword, replacement->get_ref<const std::string&>());
            break;
        }
        // Once the title is emptied, later rules still run, but on empty text.
        default:   // 2, and any type the rules do not know, empty the title
            out.clear();
        }
    }
    // The cut to 30 code points comes after every rule has run.
    return text_rules::cut_code_points(out, kTitleLength);
}

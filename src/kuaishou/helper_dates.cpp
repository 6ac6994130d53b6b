// Dates, the leaf categories of a category tree, presale blanking.
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "kuaishou/helper.h"
#include "kuaishou/helper_internal.h"
#include "records/record_cleaning.h"

namespace {

using Kind = HelperError::Kind;

// Members that count as "no children": missing, or an empty value.
bool has_children(const ordered_json& category) {
    const auto it = category.find("normalCategories");
    if (it == category.end()) return false;
    const ordered_json& v = *it;
    switch (v.type()) {
    case ordered_json::value_t::null: return false;
    // A bare true counts as having children, and get_ultimate_ids then rejects it because it is
    // not an array.
    case ordered_json::value_t::boolean: return v.get<bool>();
    case ordered_json::value_t::number_integer:
    case ordered_json::value_t::number_unsigned:
    case ordered_json::value_t::number_float: return v.get<double>() != 0;
    case ordered_json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case ordered_json::value_t::array:
    case ordered_json::value_t::object: return !v.empty();
    default: return true;
    }
}

// The format with the directives the C library does not know done here: %f
// (microseconds), %z and %Z (empty for a local time without a zone).
std::string expand_directives(const std::string& format, long microseconds) {
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        // Ordinary characters, and a lone '%' at the very end, are copied as they are.
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        // Skips past the directive letter, so '%%' passes on as '%%' for strftime to turn into one
        // '%'.
        const char d = format[++i];
        if (d == 'f') {
            char digits[8];
            // Zero-padded to six digits: 2500 microseconds give 002500, so '%S.%f' becomes
            // '%S.002500' before strftime sees it.
            std::snprintf(digits, sizeof digits, "%06ld", microseconds);
            out += digits;
        } else if (d != 'z' && d != 'Z') {
            out += '%';
            out += d;
        }
    }
    return out;
}

}  // namespace

// Keeps the text before the first space of a string, so a date-and-time text loses its time part.
// Non-strings, and strings with no space, come back unchanged.
ordered_json Helper::format_date(const ordered_json& date_str) const {
    if (!date_str.is_string()) return date_str;
    const std::string& text = date_str.get_ref<const std::string&>();
    const auto blank = text.find(' ');
    if (blank == std::string::npos) return date_str;
    return text.substr(0, blank);
}

// Collects the id of each childless category in depth-first order: [{id:1,
// normalCategories:[{id:2},{id:3}]}, {id:4}] yields [2, 3, 4]. A parent's own id is never
// included.
ordered_json Helper::get_ultimate_ids(const ordered_json& categories) const {
    if (!categories.is_array()) throw HelperError(Kind::Type, "categories must be an array");
    ordered_json ids = ordered_json::array();
    // Depth first without recursion: a deep tree cannot exhaust the stack.
    std::vector<std::pair<const ordered_json*, std::size_t>> stack{{&categories, 0}};
    while (!stack.empty()) {
        auto& [list, next] = stack.back();
        if (next == list->size()) {
            stack.pop_back();
            continue;
        }
        // The index advances before any child list is pushed, so the parent resumes at its next
        // sibling once its children are done.
        const ordered_json& category = (*list)[next++];
        if (!category.is_object()) throw HelperError(Kind::Type, "a category must be an object");
        if (has_children(category)) {
            const ordered_json& children = category["normalCategories"];
            if (!children.is_array()) throw HelperError(Kind::Type, "normalCategories must be an array");
            stack.emplace_back(&children, 0);
            continue;
        }
        const auto id = category.find("id");
        if (id == category.end()) throw HelperError(Kind::Key, "a bottom-level category has no id");
        ids.push_back(*id);
    }
    return ids;
}

std::string Helper::timestamp_to_date(double timestamp, bool is_milliseconds, const std::string& format_str) const {
    // Milliseconds are divided down to seconds first, keeping the fraction.
    double seconds = is_milliseconds ? timestamp / 1000 : timestamp;
    // The range check comes before the cast to time_t and keeps the value well inside what that
    // cast can hold.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e14)
        throw HelperError(Kind::Value, "timestamp out of range for the platform");
    // Floor rather than truncation, so negative times keep a non-negative fraction: -1.5 gives
    // whole -2 and 500000 microseconds.
    double whole = std::floor(seconds);
    // To the nearest microsecond, ties to even (the default rounding mode).
    double micro = std::nearbyint((seconds - whole) * 1e6);
    // Rounding can reach a full second: a fraction of 0.9999996 rounds to 1000000, which carries
    // into the whole seconds.
    if (micro >= 1e6) {
        whole += 1;
        micro -= 1e6;
    }
    // Converted in the local time zone, using each platform's reentrant variant, because Helper
    // objects may run on several threads.
    const auto t = static_cast<std::time_t>(whole);
    std::tm local{};
#ifdef _WIN32
    const bool converted = localtime_s(&local, &t) == 0;
#else
    const bool converted = localtime_r(&t, &local) != nullptr;
#endif
    if (!converted) throw HelperError(Kind::Value, "timestamp out of range for the platform");
    if (local.tm_year + 1900 < 1 || local.tm_year + 1900 > 9999) throw HelperError(Kind::Value, "year is out of range");
    const std::string format = expand_directives(format_str, static_cast<long>(micro));
    // An empty format returns an empty result without calling strftime, whose 0 could not tell
    // empty output from a short buffer.
    if (format.empty()) return {};
    std::vector<char> buffer(format.size() * 4 + 64);
    for (;;) {
        const std::size_t n = std::strftime(buffer.data(), buffer.size(), format.c_str(), &local);
        // strftime returns 0 both when the buffer is too small and when the output is empty. The
        // buffer therefore doubles until output appears or the buffer passes the cap, in which
        // case an empty string is returned.
        if (n > 0 || buffer.size() > format.size() * 64 + 4096) return std::string(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
}

ordered_json& Helper::replace_presale_in_dict(ordered_json& dict_data) const {
    // A failure status becomes a Type error carrying its message. On success, the caller's object
    // has been changed in place.
    const Status blanked = record_cleaning::replace_presale_in_dict(dict_data);
    if (!blanked) throw HelperError(Kind::Type, blanked.error());
    return dict_data;
}

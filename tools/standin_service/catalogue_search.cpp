/*
 * Parses the query fields of a catalogue search into optional filters, keeps each sample goods
 * that passes every filter that is set, and cuts one page out of the hits. It also builds and
 * checks the request signature. search_goods reads numbers, prices and dates through trimmed,
 * whole_number, decimal_number and day_start, and stops at the first field it cannot read. The
 * hits are taken by walking data.goods in order, so they keep the catalogue's order. An unreadable
 * page or page size falls back to a default instead of refusing the query.
 */
#include "catalogue_search.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "common/codec.h"
#include "form_codec.h"

namespace standin {
namespace {

// Only spaces and tabs are stripped. Any other whitespace, such as a newline, stays and makes the
// number unreadable.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// from_chars does not accept a leading '+', so it is dropped by hand. For example, "+12" gives 12
// and " 7 " gives 7. "12a", "" and values beyond long long give nullopt.
std::optional<long long> whole_number(std::string_view s) {
    s = trimmed(s);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    long long v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size())
        return std::nullopt;
    return v;
}

// strtod needs a terminated string, hence the copy. The whole text must be used up. isfinite
// refuses the "inf" and "nan" that strtod accepts.
std::optional<double> decimal_number(std::string_view s) {
    s = trimmed(s);
    if (s.empty())
        return std::nullopt;
    const std::string text(s);
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// Days since 1970-01-01 of a civil date (Howard Hinnant's algorithm).
long long days_from_civil(long long y, long long m, long long d) {
    // Years are counted from March, so January and February belong to the year before. Worked
    // case, 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, and 4*146097+135080-719468
    // gives 0.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Start of the UTC day "YYYY-MM-DD" in Unix seconds.
std::optional<long long> day_start(std::string_view s) {
    s = trimmed(s);
    // Only the shape and ranges are checked, and day 31 is allowed in every month. "2024-02-31"
    // therefore counts on to the same seconds as 2024-03-02.
    if (s.size() != 10 || s[4] != '-' || s[7] != '-')
        return std::nullopt;
    const auto y = whole_number(s.substr(0, 4));
    const auto m = whole_number(s.substr(5, 2));
    const auto d = whole_number(s.substr(8, 2));
    if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1 || *d > 31)
        return std::nullopt;
    return days_from_civil(*y, *m, *d) * 86400;
}

// A member left unset places no limit on the goods.
struct Filters {
    std::optional<long long> id, first, second, sales, from, until;
    std::optional<double> price_low, price_high;
    std::optional<std::string> title;
};

const std::string* find(const Fields& query, std::string_view name) {
    for (const auto& [k, v] : query)
        if (k == name)
            return &v;
    return nullptr;
}

bool matches(const SampleGoods& g, const Filters& f) {
    if (f.id && g.rel_item_id != *f.id) return false;
    // Title is a plain byte substring match, so case and spacing must agree.
    if (f.title && g.title.find(*f.title) == std::string::npos) return false;
    if (f.first && g.first_id != *f.first) return false;
    if (f.second && g.second_id != *f.second) return false;
    if (f.price_low && static_cast<double>(g.price) < *f.price_low) return false;
    if (f.price_high && static_cast<double>(g.price) > *f.price_high) return false;
    if (f.sales && g.sales < *f.sales) return false;
    if (f.from && g.add_time < *f.from) return false;
    // until is the start of the last day, so adding one day makes the end inclusive. "2024-01-01"
    // keeps add_time below 1704153600.
    if (f.until && g.add_time >= *f.until + 86400) return false;
    return true;
}

}  // namespace

// Pointers and a stable sort keep repeated names in the order they were sent. Only the values are
// joined, not the names.
std::string sign_text(const Fields& params) {
    std::vector<const std::pair<std::string, std::string>*> kept;
    for (const auto& p : params)
        if (p.first != "sign")
            kept.push_back(&p);
    // Byte order of UTF-8 names is code point order.
    std::stable_sort(kept.begin(), kept.end(), [](auto* a, auto* b) { return a->first < b->first; });
    std::string joined;
    for (const auto* p : kept)
        joined += p->second;
    return form_escape(joined);
}

std::string request_sign(const Fields& params, std::string_view key) {
    return codec::md5_hex(sign_text(params) + std::string(key));
}

bool sign_matches(const Fields& params, std::string_view key) {
    const std::string* sent = find(params, "sign");
    // A request without "sign" never matches. The comparison is exact, so an upper-case hex digest
    // fails.
    return sent != nullptr && *sent == request_sign(params, key);
}

SearchOutcome search_goods(const SampleData& data, const Fields& query) {
    SearchOutcome out;
    Filters f;

    // A number or date filter: absent or blank filters nothing; unreadable refuses.
    const auto number = [&](const char* name, std::optional<long long>& into) {
        const std::string* v = find(query, name);
        if (v == nullptr || trimmed(*v).empty())
            return true;
        into = whole_number(*v);
        return into.has_value();
    };
    const auto price = [&](const char* name, std::optional<double>& into) {
        const std::string* v = find(query, name);
        if (v == nullptr || trimmed(*v).empty())
            return true;
        into = decimal_number(*v);
        return into.has_value();
    };
    const auto date = [&](const char* name, std::optional<long long>& into) {
        const std::string* v = find(query, name);
        if (v == nullptr || trimmed(*v).empty())
            return true;
        into = day_start(*v);
        return into.has_value();
    };
    // Fields are tried in this fixed order. Only the first unreadable one is named, and the fields
    // after it are not read.
    const char* bad = nullptr;
    if (!number("rel_item_id", f.id)) bad = "rel_item_id";
    else if (!number("pdd_first_id", f.first)) bad = "pdd_first_id";
    else if (!number("pdd_second_id", f.second)) bad = "pdd_second_id";
    else if (!number("sales", f.sales)) bad = "sales";
    else if (!price("price_start", f.price_low)) bad = "price_start";
    else if (!price("price_end", f.price_high)) bad = "price_end";
    else if (!date("created_start", f.from)) bad = "created_start";
    else if (!date("created_end", f.until)) bad = "created_end";
    if (bad != nullptr) {
        out.message = std::string("参数格式错误：") + bad;
        return out;
    }
    // An empty title sets no filter. The title is not trimmed, so its spaces take part in the
    // match.
    if (const std::string* t = find(query, "title"); t != nullptr && !t->empty())
        f.title = *t;

    if (const std::string* p = find(query, "page")) {
        const auto v = whole_number(*p);
        // A present page that is unreadable or below 1 becomes 1.
        out.page_no = v && *v >= 1 ? *v : 1;
    }
    if (const std::string* pp = find(query, "perPage")) {
        const auto v = whole_number(*pp);
        // "1000" gives 500; "0" or "x" gives 30.
        out.per_page = v && *v >= 1 ? std::min(*v, kMaxPerPage) : kDefaultPerPage;
    }

    std::vector<const SampleGoods*> hits;
    for (const SampleGoods& g : data.goods)
        if (matches(g, f))
            hits.push_back(&g);
    // total counts every hit, not just those on the page.
    out.total = hits.size();
    const auto per_page = static_cast<std::size_t>(out.per_page);
    // Compare in pages first so that a huge page number cannot overflow.
    if (static_cast<unsigned long long>(out.page_no - 1) < hits.size() / per_page + 1) {
        // With 45 hits and 30 per page, page 2 gives start 30 and end 45. Page 3 fails the check
        // above, because 2 < 45/30+1 is false.
        const std::size_t start = static_cast<std::size_t>(out.page_no - 1) * per_page;
        const std::size_t end = std::min(hits.size(), start + per_page);
        // The page can still be empty here. With 60 hits, page 3 passes the check but start equals
        // end.
        if (start < end)
            out.page.assign(hits.begin() + static_cast<std::ptrdiff_t>(start),
                            hits.begin() + static_cast<std::ptrdiff_t>(end));
    }
    // ok is set even when the page is empty.
    out.ok = true;
    return out;
}

}  // namespace standin

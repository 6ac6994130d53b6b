// How deep a release page nests and how many elements and attributes it
// has, estimated before the HTML parser sees it: the parser's time grows with
// the page's size times its depth, a page of tens of thousands of nested
// elements takes it gigabytes, and every element or attribute costs memory.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "common/ascii.h"
#include "startup/updater.h"

namespace updater {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

template <std::size_t N>
bool among(std::string_view name, const std::array<std::string_view, N>& names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements that never hold others.
constexpr std::array<std::string_view, 19> kVoid = {"area", "base", "basefont", "bgsound", "br", "col", "embed",
                                                     "frame", "hr", "image", "img", "input", "keygen", "link",
                                                     "meta", "param", "source", "track", "wbr"};
// Elements whose content is text up to their own end tag.
constexpr std::array<std::string_view, 9> kRawText = {"script", "style", "textarea", "title", "xmp",
                                                      "iframe", "noembed", "noframes", "noscript"};

// Elements the parser closes on its way when an end tag or a start tag
// closes an element below them (<li> in an unclosed <p>, <td> in <tr>).
constexpr std::array<std::string_view, 10> kImplied = {"p", "li", "dt", "dd", "option", "optgroup",
                                                       "rb", "rp", "rt", "rtc"};
constexpr std::array<std::string_view, 9> kTablePart = {"table", "caption", "colgroup", "tbody", "thead",
                                                        "tfoot", "tr", "td", "th"};
// End tags that close the element they name with whatever implied element
// stands above it.
constexpr std::array<std::string_view, 45> kScopedEnd = {
    "address", "article", "aside", "blockquote", "button", "center", "details", "dialog", "dir", "div",
    "dl", "fieldset", "figcaption", "figure", "footer", "header", "hgroup", "listing", "main", "menu",
    "nav", "ol", "pre", "section", "summary", "ul", "li", "dd", "dt", "p", "h1", "h2", "h3", "h4", "h5",
    "h6", "form", "select", "table", "tbody", "thead", "tfoot", "tr", "td", "th"};

// The group of elements that a start tag of the same group closes (<li>
// after <li>, <td> after <th>); 0: none.
int closing_group(std::string_view name) {
    if (name == "p") return 1;
    if (name == "li") return 2;
    if (name == "dt" || name == "dd") return 3;
    if (name == "option") return 4;
    if (name == "tr") return 5;
    if (name == "td" || name == "th") return 6;
    if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') return 7;
    return 0;
}

// Closes the nearest open element that match accepts, looking past only
// elements that the parser closes on its way there (and table parts for a
// table part); false when there is none such.
template <class Match>
bool close_nearest(std::vector<std::string>& open, bool table, const Match& match) {
    for (std::size_t k = open.size(); k-- > 0;) {
        if (match(open[k])) {
            open.resize(k);
            return true;
        }
        if (!among(open[k], kImplied) && !(table && among(open[k], kTablePart))) return false;
    }
    return false;
}

// The end of a tag that starts at `from`: the '>' outside quoted attribute
// values, or npos. Adds to parts every run of characters after a blank
// outside quotes (at least its attributes).
std::size_t tag_end(std::string_view page, std::size_t from, std::size_t& parts) {
    char quote = 0;
    for (std::size_t i = from; i < page.size(); ++i) {
        const char c = page[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (is_space(c)) {
            if (i + 1 < page.size() && !is_space(page[i + 1])) ++parts;
        } else if (c == '"' || c == '\'') {
            // Only a value opens a quote: the character before is '=' (blanks allowed).
            std::size_t k = i;
            while (k > from && is_space(page[k - 1])) --k;
            if (k > from && page[k - 1] == '=') quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return std::string_view::npos;
}

std::string tag_name(std::string_view page, std::size_t from) {
    std::size_t end = from;
    while (end < page.size() && !is_space(page[end]) && page[end] != '/' && page[end] != '>') ++end;
    return ascii::lower(page.substr(from, end - from));
}

}  // namespace

bool page_fits_parser(std::string_view page, std::size_t limit, std::size_t max_parts) {
    // The open elements as the parser would keep them, or more: a start tag
    // opens one, closing first only what the parser surely closes; an end
    // tag closes the current element it names, or the element it names past
    // the implied ones above it, where the parser closes at least as much.
    std::vector<std::string> open;
    std::size_t foreign = 0;   // open svg and math elements, where "/>" closes
    std::size_t parts = 0;     // elements and attributes: what the parser allocates
    for (std::size_t i = page.find('<'); i != std::string_view::npos && i + 1 < page.size(); i = page.find('<', i)) {
        if (page.compare(i, 4, "<!--") == 0) {
            const auto end = page.find("-->", i + 4);
            if (end == std::string_view::npos) return true;
            i = end + 3;
            continue;
        }
        const bool closing = page[i + 1] == '/';
        const std::size_t name_at = i + (closing ? 2 : 1);
        if (name_at >= page.size() || !ascii::is_alpha(static_cast<unsigned char>(page[name_at]))) {
            // "<!doctype", "<?xml", a lone '<': no element.
            if (page[i + 1] == '!' || page[i + 1] == '?' || closing) {
                const auto end = page.find('>', i + 1);
                if (end == std::string_view::npos) return true;
                i = end + 1;
            } else {
                ++i;
            }
            continue;
        }
        const std::string name = tag_name(page, name_at);
        const auto end = tag_end(page, name_at, parts);
        if (end == std::string_view::npos) return parts <= max_parts;   // the rest is one unfinished tag
        if (++parts > max_parts) return false;
        i = end + 1;
        const bool table = among(name, kTablePart);
        if (closing) {
            if (!open.empty() && open.back() == name) {
                if (name == "svg" || name == "math") --foreign;
                open.pop_back();
            } else if (among(name, kScopedEnd)) {
                close_nearest(open, table, [&](const std::string& e) { return e == name; });
            }
            continue;
        }
        if (among(name, kVoid)) continue;
        if (foreign > 0 && page[end - 1] == '/') continue;
        if (const int group = closing_group(name))
            close_nearest(open, table, [&](const std::string& e) { return closing_group(e) == group; });
        if (among(name, kRawText)) {
            // Up to its own end tag, which closes it at once.
            const std::string close = "</" + name;
            std::size_t at = i;
            for (;; ++at) {
                at = page.find("</", at);
                if (at == std::string_view::npos) return true;
                if (ascii::iequals(page.substr(at, close.size()), close)) break;
            }
            i = at;
            open.push_back(name);
        } else {
            if (name == "plaintext") return open.size() + 1 <= limit;   // the rest is text
            if (name == "svg" || name == "math") ++foreign;
            open.push_back(name);
        }
        if (open.size() > limit) return false;
    }
    return true;
}

}  // namespace updater

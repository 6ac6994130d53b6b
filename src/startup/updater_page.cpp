// The release page: its notes, its version, and the comparison of versions.
#include <gumbo.h>

#include <algorithm>
#include <memory>

#include "common/ascii.h"
#include "common/charsets.h"
#include "common/text_rules.h"
#include "startup/updater.h"

namespace updater {
namespace {

// The charset parameter of a Content-Type value, lower case, "" when absent.
std::string declared_charset(const std::string& content_type) {
    // For example, "text/html; Charset=\"GBK\"" gives "gbk". The parameter is found anywhere in
    // the lower-cased value.
    const std::string ct = ascii::lower(content_type);
    const auto at = ct.find("charset=");
    if (at == std::string::npos) return {};
    std::string value = ct.substr(at + 8);
    value = value.substr(0, value.find(';'));
    value = text_rules::strip(value);
    // A leading quote drops the first and last characters, whatever the last one is.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) value = value.substr(1, value.size() - 2);
    return text_rules::strip(value);
}

// Each byte becomes the Unicode code point of the same value, which is exactly ISO-8859-1.
std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const unsigned char c : bytes) charsets::append_utf8(out, c);
    return out;
}

// Valid UTF-8 is kept unchanged; otherwise invalid sequences are dropped, not replaced.
std::string utf8_text(std::string_view bytes) {
    return charsets::is_valid_utf8(bytes) ? std::string(bytes) : charsets::drop_invalid_utf8(bytes);
}

// Class tokens are split on HTML blanks and compared whole, so "version-old" does not match
// "version".
bool has_class(const GumboElement& el, std::string_view wanted) {
    const GumboAttribute* attr = gumbo_get_attribute(&el.attributes, "class");
    if (!attr) return false;
    std::string_view classes(attr->value);
    while (!classes.empty()) {
        const auto start = classes.find_first_not_of(" \t\n\r\f");
        if (start == std::string_view::npos) break;
        classes.remove_prefix(start);
        const auto end = std::min(classes.find_first_of(" \t\n\r\f"), classes.size());
        if (classes.substr(0, end) == wanted) return true;
        classes.remove_prefix(end);
    }
    return false;
}

bool has_id(const GumboElement& el, std::string_view wanted) {
    const GumboAttribute* attr = gumbo_get_attribute(&el.attributes, "id");
    // Exact, case-sensitive match.
    return attr && wanted == attr->value;
}

// The first element in document order that matches.
template <class Match>
const GumboNode* find_first(const GumboNode* node, const Match& match) {
    // Text and comment nodes end the descent; the test comes before the children, so an outer
    // match wins over one inside it.
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT) return nullptr;
    if (node->type == GUMBO_NODE_ELEMENT && match(node->v.element)) return node;
    const GumboVector& children =
        node->type == GUMBO_NODE_ELEMENT ? node->v.element.children : node->v.document.children;
    for (unsigned i = 0; i < children.length; ++i)
        if (const GumboNode* hit = find_first(static_cast<const GumboNode*>(children.data[i]), match)) return hit;
    return nullptr;
}

// Text is joined with nothing added between elements, so the only line breaks are those in the
// page's own text.
void collect_text(const GumboNode* node, std::string& out) {
    switch (node->type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA: out += node->v.text.text; break;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
        for (unsigned i = 0; i < node->v.element.children.length; ++i)
            collect_text(static_cast<const GumboNode*>(node->v.element.children.data[i]), out);
        break;
    default: break;   // comments and the document node carry no notes
    }
}

struct GumboFree {
    void operator()(GumboOutput* out) const { gumbo_destroy_output(&kGumboDefaultOptions, out); }
};

// The four searches run in order over the whole page, so an update-content div anywhere beats an
// earlier span of class version. A match with only blank text gives "" rather than nullopt.
std::optional<std::string> find_notes(const std::string& page) {
    // The parser records every error with a copy of its open elements: on a
    // deep page that alone is gigabytes. A few are recorded, as none are read.
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 64;
    std::unique_ptr<GumboOutput, GumboFree> doc(gumbo_parse_with_options(&options, page.data(), page.size()));
    if (!doc) return std::nullopt;
    auto tag_is = [](const GumboElement& el, GumboTag tag) { return el.tag == tag; };
    const GumboNode* hit = nullptr;
    const std::function<bool(const GumboElement&)> searches[] = {
        [&](const GumboElement& el) { return tag_is(el, GUMBO_TAG_DIV) && has_class(el, "update-content"); },
        [&](const GumboElement& el) { return tag_is(el, GUMBO_TAG_DIV) && has_id(el, "update-log"); },
        [&](const GumboElement& el) { return tag_is(el, GUMBO_TAG_DIV) && has_class(el, "version"); },
        [&](const GumboElement& el) { return tag_is(el, GUMBO_TAG_SPAN) && has_class(el, "version"); },
    };
    for (const auto& search : searches) {
        if ((hit = find_first(doc->document, search))) break;
    }
    if (!hit) return std::nullopt;
    std::string text;
    collect_text(hit, text);
    std::string notes;
    // Lines are trimmed, blank ones dropped, and the rest joined with single newlines.
    for (const std::string& line : text_rules::splitlines(text)) {
        std::string trimmed = text_rules::strip(line);
        if (trimmed.empty()) continue;
        if (!notes.empty()) notes += '\n';
        notes += trimmed;
    }
    return notes;
}

std::string without_leading_zeros(std::string_view digits) {
    const auto first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string("0") : std::string(digits.substr(first));
}

}  // namespace

// The body is decoded to UTF-8 by its declared charset; unknown names are treated as UTF-8.
std::string reply_text(const http::Response& reply) {
    const std::string content_type = reply.header("Content-Type");
    std::string charset = declared_charset(content_type);
    if (charset.empty()) {
        // Text without a declared set is ISO-8859-1, as HTTP/1.1 had it.
        if (ascii::lower(content_type).rfind("text/", 0) == 0) return latin1_to_utf8(reply.body);
        return utf8_text(reply.body);
    }
    if (charset == "utf-8" || charset == "utf8") return utf8_text(reply.body);
    if (charset == "gbk" || charset == "gb2312" || charset == "cp936" || charset == "x-gbk" || charset == "gb_2312-80")
        return charsets::decode_gbk(reply.body, charsets::OnError::Replace).value_or(std::string());
    if (charset == "gb18030") return charsets::decode_gb18030(reply.body, charsets::OnError::Replace).value_or(std::string());
    if (charset == "iso-8859-1" || charset == "latin-1" || charset == "latin1" || charset == "us-ascii" ||
        charset == "ascii")
        return latin1_to_utf8(reply.body);
    return utf8_text(reply.body);
}

// Notes and version are found independently. The version is the first run of digits anywhere in
// the decoded page, markup included, so a page starting "<h1>" gives "1".
UpdateInfo read_update_page(const http::Response& reply) {
    UpdateInfo info;
    // The digits of an error or redirect page are no published version.
    if (!reply.ok() || !reply_status_ok(reply.status)) return info;
    const std::string page = reply_text(reply);
    // A page judged too deep or too large for the parser yields no notes and no version.
    if (!page_fits_parser(page)) return info;
    if (auto notes = find_notes(page)) info.notes = *notes;
    const auto start = page.find_first_of("0123456789");
    if (start != std::string::npos) {
        const auto end = page.find_first_not_of("0123456789", start);
        info.version = page.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    return info;
}

// Short 5 s timeouts, a 4 MiB body cap, and redirects only within the site.
UpdateInfo get_update_info(const std::string& url, const http::Fields& headers) {
    http::Request request;
    request.url = url;
    request.headers = headers;
    request.redirect_allowed = stays_on_site(url);
    request.connect_timeout = 5;
    request.read_timeout = 5;
    request.max_body = 4u * 1024u * 1024u;
    return read_update_page(http::perform(request));
}

// Digit strings of any length are compared as numbers without conversion: zeros stripped, the
// longer is larger, equal lengths compare as text. For example, "0099" against "100" compares "99"
// with "100": true. An empty string counts as "0".
bool version_less(std::string_view a, std::string_view b) {
    const std::string x = without_leading_zeros(a);
    const std::string y = without_leading_zeros(b);
    if (x.size() != y.size()) return x.size() < y.size();
    return x < y;
}

std::string package_url(const std::string& update_url, const std::string& title, const std::string& version) {
    const auto slash = update_url.rfind('/');
    const std::string folder = slash == std::string::npos ? update_url : update_url.substr(0, slash);
    return folder + "/" + title + version + ".zip";
}

}  // namespace updater

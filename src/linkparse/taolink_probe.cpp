/*
 * Asks the parse back end about one item in up to kTries rounds. In each round, get_ip fetches the
 * item server's address from the host named in settings. get_detail then posts the item id and
 * token to that address, and do_handle reads the reply. get_ip must come first, because get_detail
 * reads the address it left in ip_port. Rounds in which a call got no HTTP reply are counted
 * through unanswered and this_try_unanswered_, so callers can tell an unreachable back end from
 * one that answered badly.
 */
#include "linkparse/taolink_probe.h"

#include <charconv>

#include "common/error_text.h"
#include "common/charsets.h"
#include "common/diagnostics.h"
#include "common/text_rules.h"
#include "linkparse/py_literal.h"
#include "store/app_consts.h"
#include "store/settings.h"

namespace {

// do_handle compares the stripped reply against these three texts before trying to read it as a
// literal.
constexpr const char* kMissing = "商品不存在或已下架";
constexpr const char* kUnsupported = "不支持解析";
constexpr const char* kRetry = "请求失败,请重新尝试";
constexpr double kTimeout = 10;

// An empty setting counts as unset, so a blank port falls back to the default.
std::string setting_or(const char* key, const char* fallback) {
    const std::string v = Settings::text(key);
    return v.empty() ? fallback : v;
}

std::string back_end(const char* port_key, const char* default_port, const char* path) {
    // The host comes only from settings and has no fallback; only the port has a default.
    return "http://" + Settings::text("probe_host") + ":" + setting_or(port_key, default_port) + path;
}

}  // namespace

http::Fields probe_browser_headers() {
    return {
        {"User-Agent",
         "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/119.0.0.0 "
         "Safari/537.36"},
        {"Accept", "image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8"},
        {"Accept-Language", "zh-CN,zh;q=0.9,en;q=0.8"},
        {"Connection", "keep-alive"},
        {"Cache-Control", "no-cache"},
    };
}

bool is_host_port(std::string_view address) {
    const auto colon = address.rfind(':');
    // Splits at the last colon, so any earlier colon lands in the host and is refused there.
    // "host1:8080" passes, while ":80" and "a:0" fail.
    if (colon == std::string_view::npos || colon == 0) return false;
    for (const char c : address.substr(0, colon)) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (!ok) return false;
    }
    const std::string_view port = address.substr(colon + 1);
    // At most five digits, so from_chars cannot overflow before the 1..65535 check.
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    return ec == std::errc{} && end == port.data() + port.size() && value >= 1 && value <= 65535;
}

// The token is copied when the probe is built and is sent with every detail and score request.
TaolinkProbe::TaolinkProbe(std::int64_t id) : rel_item_id(id), token(AppConsts().TB_TOKEN) {}

http::Request TaolinkProbe::browser_request(http::Method method, const std::string& url, bool text_body) const {
    http::Request r;
    r.method = method;
    r.url = url;
    r.headers = probe_browser_headers();
    if (text_body) r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    r.connect_timeout = kTimeout;
    r.read_timeout = kTimeout;
    return r;
}

void TaolinkProbe::unanswered(const http::Response& response) {
    // Sets the per-round flag that do_handle adds to its count, and keeps the latest transport
    // error text for transport_error.
    this_try_unanswered_ = true;
    transport_error_ = transport_error_text(response);
}

std::optional<std::string> TaolinkProbe::get_ip() {
    const http::Response response = http::perform(browser_request(http::Method::Get, back_end("probe_port", "1062", "/getip/xq"), false));
    if (!response.ok()) unanswered(response);
    // Only a failed request counts as unanswered. A reply that is not valid UTF-8 fails the round
    // without being counted.
    if (!response.ok() || !charsets::is_valid_utf8(response.body)) return std::nullopt;
    // ip_port is stored before the check. get_detail repeats is_host_port, so a stored value that
    // fails it yields the retry text instead of a request.
    ip_port = text_rules::strip(response.body);
    // Only a plain address goes into the next URL; anything else (an error
    // page, a path, credentials) makes this try fail.
    if (!is_host_port(*ip_port)) return std::nullopt;
    return ip_port;
}

std::optional<std::string> TaolinkProbe::get_detail() {
    if (!ip_port || !is_host_port(*ip_port)) return std::string(kRetry);
    http::Request r = browser_request(http::Method::Post, "http://" + *ip_port + "/iteminfo/88", true);
    r.body = "itemid=" + std::to_string(rel_item_id) + "&token=" + token + "&";
    const http::Response response = http::perform(r);
    if (!response.ok()) {
        unanswered(response);
        return std::nullopt;
    }
    // Any HTTP reply is returned decoded, whatever its content. Only a failed request gives none.
    return safe_decode(response.body);
}

std::optional<std::string> TaolinkProbe::get_score() {
    http::Request r = browser_request(http::Method::Post, back_end("probe_score_port", "6325", "/yonghujifenchaxun"), true);
    r.body = "token=" + token + "&type=detail&";
    const http::Response response = http::perform(r);
    // Unlike get_ip and get_detail, a failure here is not recorded as unanswered.
    if (!response.ok()) return std::nullopt;
    return safe_decode(response.body);
}

std::string TaolinkProbe::safe_decode(std::string_view bytes) {
    // The order matters: valid UTF-8 is taken as is, strict GBK comes next, and Latin-1 is last.
    // Latin-1 maps each byte to U+0000..U+00FF and so never fails.
    if (charsets::is_valid_utf8(bytes)) return text_rules::strip(bytes);
    // GB2312 is a subset of GBK: what GB2312 accepts, GBK accepts first.
    if (auto gbk = charsets::decode_gbk(bytes, charsets::OnError::Strict)) return text_rules::strip(*gbk);
    std::string latin1;
    for (const unsigned char c : bytes) charsets::append_utf8(latin1, c);
    return text_rules::strip(latin1);
}

Result<ProbeResult> TaolinkProbe::do_handle() {
    // The counter restarts on each call, so back_end_unreachable describes only the latest
    // do_handle.
    tries_unanswered_ = 0;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        this_try_unanswered_ = false;
        const auto ip = get_ip();
        if (!ip || ip->empty()) {
            // bool adds as 0 or 1, so the count grows only when a call in this round got no reply.
            tries_unanswered_ += this_try_unanswered_;
            continue;
        }
        const auto reply = get_detail();
        print_line(reply ? *reply : std::string("None"));
        if (!reply) {
            tries_unanswered_ += this_try_unanswered_;
            continue;
        }
        const std::string text = text_rules::strip(*reply);
        if (text == kMissing) return ProbeResult{1, nullptr};
        if (text == kUnsupported) return ProbeResult{0, nullptr};
        // A retry reply uses up a round without counting as unanswered. Five retry replies
        // therefore end in code 0 with back_end_unreachable false.
        if (text == kRetry) continue;
        auto value = py_literal::read(text);
        // A reply that is not a single literal ends the loop with a failure instead of another
        // round.
        if (!value) return Result<ProbeResult>::fail(value.error());
        return ProbeResult{1, std::move(value.value())};
    }
    // Reached after kTries rounds with no decisive reply. If every round went unanswered,
    // tries_unanswered_ equals kTries.
    return ProbeResult{0, nullptr};
}

#pragma once
// The parse back end of Taobao items: a proxy-address endpoint that names the
// item server to ask, and the item server, in up to five tries per goods.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/http.h"
#include "common/json_text.h"
#include "common/result.h"

// code 1 with a record: the item; code 1 with null: the goods is missing or
// off the shelf; code 0 with null: not parseable, or no usable answer.
struct ProbeResult {
    int code = 0;
    ordered_json data;
};

class TaolinkProbe {
public:
    static constexpr int kTries = 5;

    explicit TaolinkProbe(std::int64_t rel_item_id);

    // Fails when the item reply is not one literal of the back end's notation.
    Result<ProbeResult> do_handle();
    // The address "host:port" of the item server, kept in ip_port; none on any
    // failure and for a reply that is not a host name or address with a port.
    std::optional<std::string> get_ip();
    // The item reply text; "请求失败,请重新尝试" without a request when no address is known.
    std::optional<std::string> get_detail();
    // The points query of the token (no screen calls it).
    std::optional<std::string> get_score();
    // UTF-8, else GBK (which holds GB2312), else Latin-1; blanks at both ends removed.
    static std::string safe_decode(std::string_view bytes);

    std::int64_t rel_item_id;
    std::string token;
    std::optional<std::string> ip_port;
    // After do_handle gave code 0: whether every try ended without a reply
    // (nothing sent, no reply, a time-out), and the last such failure.
    bool back_end_unreachable() const { return tries_unanswered_ == kTries; }
    const std::string& transport_error() const { return transport_error_; }

private:
    http::Request browser_request(http::Method method, const std::string& url, bool text_body) const;
    // Notes a call that got no reply.
    void unanswered(const http::Response& response);

    int tries_unanswered_ = 0;
    bool this_try_unanswered_ = false;
    std::string transport_error_;
};

// "host:port" with a host of letters, digits, '.', '-' and a port 1..65535.
bool is_host_port(std::string_view address);

// The browser headers of every call to the back end.
http::Fields probe_browser_headers();

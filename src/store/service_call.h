#pragma once
// One exchange with the service API: the request with its fixed headers and
// time-outs, and the reply body read as JSON whatever the HTTP status.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/http.h"
#include "store/server_result.h"

// The largest reply body taken from the service API: a catalogue or history
// page of a thousand packed records stays well below it; anything larger is
// refused before it is parsed.
inline constexpr std::size_t kServiceReplyCap = 32u * 1024u * 1024u;

// A request to the service API path (appended to the `api` base) with
// Content-Type form-urlencoded, the session token as Authorization when
// with_token is set, and the time-outs of the settings.
http::Request service_request(http::Method method, const std::string& path, bool with_token);

// Performs the request; a failed exchange or a body that is not JSON yields
// `failure`.
ServerResult service_call(const http::Request& request, const ServerResult& failure);

// A balance query ("api/user/check", "check1"): the reply's `data` as a whole
// number when the reply passes; nullopt otherwise.
std::optional<std::int64_t> service_figure(const http::Request& request);

// The longest a request that moves a balance may take, in seconds: the total
// limit of the settings, or 120 where they set none. Such requests are held
// to it, and the service is taken to act on one within it or never.
double balance_request_limit();

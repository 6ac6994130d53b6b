#include "common/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "common/ascii.h"

namespace http {
namespace {

std::mutex& ca_mutex() {
    static std::mutex mu;
    return mu;
}
std::string& ca_bundle_path() {
    static std::string* path = new std::string;   // outlives late workers at exit
    return *path;
}

constexpr long kMaxRedirects = 5;
// The page of a redirect that is followed is nobody's business: a few
// kilobytes at most, never a stream.
constexpr std::size_t kMaxRedirectBody = 64 * 1024;

bool allowed_scheme(const std::string& url) {
    const std::string lower = ascii::lower(std::string_view(url).substr(0, 8));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

// A line break would end the header early and start another one of the
// sender's choosing; a NUL cuts it short.
bool header_text_safe(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

bool blank(std::string_view text) { return text.find_first_not_of(" \t") == std::string_view::npos; }

bool is_redirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

struct Transfer {
    const Request* request;
    Response* response;
    const std::string* url = nullptr;   // of this hop
    long hop = 0;
    std::size_t received = 0;
    std::size_t redirect_received = 0;
    std::string next_url{};      // the redirect target, judged when its headers were in
    std::string redirect_error{};  // set when the hop was refused then
    long status = 0;           // of the reply whose headers are coming in
    bool reply_announced = false;
    bool too_large = false;
    bool sink_stopped = false;
    bool reply_refused = false;

    // A redirect that will be followed: its body is nobody's business.
    bool passing_redirect() const {
        return (request->redirect_allowed || request->follow_redirects) && is_redirect(status) &&
               !response->header("Location").empty();
    }
};

// The absolute address a Location names, as the transfer library resolves it.
std::string resolve_location(const std::string& base, const std::string& location) {
    CURLU* u = curl_url();
    if (!u) return {};
    std::string out;
    char* text = nullptr;
    if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK) {
        out = text;
        curl_free(text);
    }
    curl_url_cleanup(u);
    return out;
}

// A hop beyond the limit, off the caller's rule or to another scheme is
// refused; one that is followed is noted for the next exchange.
bool judge_redirect(Transfer& t) {
    if (t.hop + 1 > kMaxRedirects) {
        t.redirect_error = "too many redirects";
        return false;
    }
    const std::string target = resolve_location(*t.url, t.response->header("Location"));
    if (target.empty() || !allowed_scheme(target) || !t.request->redirect_allowed(*t.url, target)) {
        t.redirect_error = "redirect to " + (target.empty() ? t.response->header("Location") : target) + " refused";
        return false;
    }
    t.next_url = target;
    return true;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->passing_redirect()) {
        t->redirect_received += n;
        if (t->redirect_received <= kMaxRedirectBody) return n;
        t->redirect_error = "redirect page larger than allowed";
        return 0;
    }
    t->received += n;
    if (t->received > t->request->max_body) {
        t->too_large = true;
        return 0;
    }
    if (t->request->sink) {
        if (!t->request->sink(std::string_view(data, n))) {
            t->sink_stopped = true;
            return 0;
        }
    } else {
        t->response->body.append(data, n);
    }
    return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    const auto colon = line.find(':');
    if (line.rfind("HTTP/", 0) == 0) {
        t->response->headers.clear();   // a new response (after a redirect or 100-continue)
        const auto space = line.find(' ');
        t->status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
        t->reply_announced = false;
    } else if (colon != std::string_view::npos) {
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
        t->response->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    } else if (blank(line.substr(0, line.find_first_of("\r\n"))) && t->status >= 200 && !t->reply_announced &&
               t->passing_redirect()) {
        // The end of a redirect's headers: the hop is judged before any of
        // its body is read.
        t->reply_announced = true;
        if (t->request->redirect_allowed && !judge_redirect(*t)) return 0;
    } else if (blank(line.substr(0, line.find_first_of("\r\n"))) && t->status >= 200 && !t->reply_announced) {
        // The end of the final reply's headers (trailers come after its body).
        t->reply_announced = true;
        if (t->request->on_reply && !t->request->on_reply(t->status, t->response->headers)) {
            t->reply_refused = true;
            return 0;
        }
    }
    return n;
}

int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->request->progress && !t->passing_redirect())
        t->request->progress(static_cast<std::int64_t>(now), static_cast<std::int64_t>(total));
    return 0;
}

std::string with_query(const std::string& url, const Fields& query) {
    if (query.empty()) return url;
    return url + (url.find('?') == std::string::npos ? "?" : "&") + form_encode(query);
}

}  // namespace

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string Response::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (ascii::iequals(k, name)) return v;
    return {};
}

std::string form_escape(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if (ascii::is_alnum(c) || c == '_' || c == '.' || c == '-' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string form_encode(const Fields& fields) {
    std::string out;
    for (const auto& [k, v] : fields) {
        if (!out.empty()) out.push_back('&');
        out += form_escape(k);
        out.push_back('=');
        out += form_escape(v);
    }
    return out;
}

void set_ca_bundle(std::string path) {
    std::lock_guard lock(ca_mutex());
    ca_bundle_path() = std::move(path);
}

namespace {
Response perform_on(void* handle, const Request& request);
}  // namespace

Response perform(const Request& request) { return perform_on(nullptr, request); }

Session::Session() = default;
Session::~Session() {
    if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
}
Response Session::perform(const Request& request) {
    if (!handle_) {
        global_init();
        handle_ = curl_easy_init();
    } else {
        curl_easy_reset(static_cast<CURL*>(handle_));   // options go, open connections stay
    }
    if (!handle_) return perform_on(nullptr, request);
    return perform_on(handle_, request);
}

namespace {
// One exchange on the handle with every option set anew; the outcome is in
// the transfer and the return code.
CURLcode exchange(CURL* curl, const std::string& url, bool post, long total_ms, Transfer& transfer) {
    const Request& request = *transfer.request;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    const bool curl_follows = request.follow_redirects && !request.redirect_allowed;
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, curl_follows ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    {
        std::lock_guard lock(ca_mutex());
        if (!ca_bundle_path().empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_bundle_path().c_str());
    }
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::lround(request.connect_timeout * 1000)));
    // A read time-out: give up when nothing at all arrives for that long.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(std::lround(request.read_timeout))));
    // A slow sender that trickles a byte at a time never trips the read
    // time-out, so a whole exchange has its own limit as well.
    if (total_ms > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, total_ms);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    if (request.progress) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }

    curl_slist* header_list = nullptr;
    for (const auto& [k, v] : request.headers) {
        // libcurl drops "Name:" with nothing after it; "Name;" sends it empty.
        header_list = curl_slist_append(header_list, (blank(v) ? k + ";" : k + ": " + v).c_str());
    }
    // libcurl would otherwise add "Expect: 100-continue" to larger bodies.
    header_list = curl_slist_append(header_list, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);

    std::string body;
    curl_mime* mime = nullptr;
    if (post) {
        if (!request.multipart.empty()) {
            mime = curl_mime_init(curl);
            for (const auto& part : request.multipart) {
                curl_mimepart* p = curl_mime_addpart(mime);
                curl_mime_name(p, part.name.c_str());
                curl_mime_data(p, part.data.data(), part.data.size());
                if (!part.filename.empty()) curl_mime_filename(p, part.filename.c_str());
                if (!part.content_type.empty()) curl_mime_type(p, part.content_type.c_str());
            }
            curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
        } else {
            if (request.form) body = form_encode(*request.form);
            else if (request.body) body = *request.body;
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        }
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode rc = curl_easy_perform(curl);
    if (mime) curl_mime_free(mime);
    curl_slist_free_all(header_list);
    return rc;
}

// Failures that come before any byte of the request could leave.
bool never_connected(CURLcode rc) {
    return rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY ||
           rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_URL_MALFORMAT;
}

Failure failure_of(CURLcode rc) {
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return Failure::NoHost;
        case CURLE_COULDNT_CONNECT: return Failure::NoConnection;
        case CURLE_OPERATION_TIMEDOUT: return Failure::TimedOut;
        case CURLE_GOT_NOTHING: return Failure::NoReply;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM: return Failure::Broken;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS: return Failure::Tls;
        case CURLE_TOO_MANY_REDIRECTS: return Failure::Redirect;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT: return Failure::Refused;
        default: return Failure::Other;
    }
}

// With a handle, uses it and leaves it open; without, makes one for the request.
Response perform_on(void* handle, const Request& request) {
    Response response;
    std::string url = with_query(request.url, request.query);
    if (!allowed_scheme(url)) {
        response.error = "unsupported address (only http and https are fetched)";
        response.failure = Failure::Refused;
        response.nothing_sent = true;
        return response;
    }
    if (!header_text_safe(url)) {
        // A NUL would cut the address short, a line break end the request line.
        response.error = "address refused: it holds a line break or NUL";
        response.failure = Failure::Refused;
        response.nothing_sent = true;
        return response;
    }
    for (const auto& [k, v] : request.headers) {
        if (!header_text_safe(k) || !header_text_safe(v)) {
            // The value is not repeated: it may be a cookie or a token.
            response.error = "header " + (header_text_safe(k) ? k : std::string("name")) +
                             " refused: it holds a line break or NUL";
            response.failure = Failure::Refused;
            response.nothing_sent = true;
            return response;
        }
    }
    global_init();
    CURL* curl = handle ? static_cast<CURL*>(handle) : curl_easy_init();
    if (!curl) {
        response.error = "could not start a request";
        response.failure = Failure::Other;
        response.nothing_sent = true;
        return response;
    }

    bool post = request.method == Method::Post;
    // The whole exchange, redirects included, has one total limit.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(std::lround(std::clamp(request.total_timeout, 0.0, 1e9) * 1000));
    for (long hop = 0;; ++hop) {
        if (hop > 0) curl_easy_reset(curl);   // options go, open connections stay
        response = Response{};
        Transfer transfer{&request, &response};
        transfer.url = &url;
        transfer.hop = hop;
        long total_ms = 0;
        if (request.total_timeout > 0) {
            total_ms = static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
            if (total_ms <= 0) {
                response.error = "timed out";
                response.failure = Failure::TimedOut;
                break;
            }
        }
        const CURLcode rc = exchange(curl, url, post, total_ms, transfer);
        if (rc != CURLE_OK) {
            if (!transfer.redirect_error.empty()) {
                response.error = transfer.redirect_error;
                response.failure = Failure::Redirect;
            } else if (transfer.too_large) {
                response.error = "reply larger than allowed";
                response.failure = Failure::TooLarge;
            } else if (transfer.sink_stopped) {
                response.error = "transfer stopped";
                response.failure = Failure::Stopped;
            } else if (transfer.reply_refused) {
                response.error = "reply refused (HTTP " + std::to_string(transfer.status) + ")";
                response.failure = Failure::Status;
            } else {
                response.error = curl_easy_strerror(rc);
                response.failure = failure_of(rc);
            }
            response.nothing_sent = hop == 0 && never_connected(rc);
            break;
        }
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
        // No Location: the redirect reply is the reply.
        if (!request.redirect_allowed || !is_redirect(response.status) || transfer.next_url.empty()) break;
        const std::string target = transfer.next_url;
        // As browsers do: 303, and 301/302 after a POST, go on as a GET.
        if (response.status == 303 || ((response.status == 301 || response.status == 302) && post)) post = false;
        url = target;
    }

    if (!handle) curl_easy_cleanup(curl);
    return response;
}
}  // namespace

}  // namespace http

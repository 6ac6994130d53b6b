#include "common/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>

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

bool allowed_scheme(const std::string& url) {
    auto lower = url.substr(0, 8);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

struct Transfer {
    const Request* request;
    Response* response;
    std::size_t received = 0;
    bool too_large = false;
    bool sink_stopped = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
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
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
        t->response->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    } else if (line.rfind("HTTP/", 0) == 0) {
        t->response->headers.clear();   // a new response (after a redirect or 100-continue)
    }
    return n;
}

int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->request->progress) t->request->progress(static_cast<std::int64_t>(now), static_cast<std::int64_t>(total));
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
    for (const auto& [k, v] : headers) {
        if (k.size() == name.size() &&
            std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
            return v;
    }
    return {};
}

std::string form_escape(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '_' || c == '.' || c == '-' || c == '~') {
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
// With a handle, uses it and leaves it open; without, makes one for the request.
Response perform_on(void* handle, const Request& request) {
    Response response;
    const std::string url = with_query(request.url, request.query);
    if (!allowed_scheme(url)) {
        response.error = "unsupported address (only http and https are fetched)";
        return response;
    }
    global_init();
    CURL* curl = handle ? static_cast<CURL*>(handle) : curl_easy_init();
    if (!curl) {
        response.error = "could not start a request";
        return response;
    }

    Transfer transfer{&request, &response};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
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
    if (request.total_timeout > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::lround(request.total_timeout * 1000)));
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
    for (const auto& [k, v] : request.headers) header_list = curl_slist_append(header_list, (k + ": " + v).c_str());
    // libcurl would otherwise add "Expect: 100-continue" to larger bodies.
    header_list = curl_slist_append(header_list, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);

    std::string body;
    curl_mime* mime = nullptr;
    if (request.method == Method::Post) {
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
    if (rc == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    } else if (transfer.too_large) {
        response.error = "reply larger than allowed";
    } else if (transfer.sink_stopped) {
        response.error = "transfer stopped";
    } else {
        response.error = curl_easy_strerror(rc);
    }

    if (mime) curl_mime_free(mime);
    curl_slist_free_all(header_list);
    if (!handle) curl_easy_cleanup(curl);
    return response;
}
}  // namespace

}  // namespace http

#pragma once
// Every HTTP request of the program goes through perform(): one request value
// in, one result value out. TLS is always verified; only http and https URLs
// are fetched; redirects are followed only when the caller asks. An address,
// header name or header value holding CR, LF or NUL is refused (nothing is
// sent); a header with an empty value is sent as an empty header.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

using Fields = std::vector<std::pair<std::string, std::string>>;

enum class Method { Get, Post };

struct MultipartPart {
    std::string name;
    std::string data;
    std::string filename;       // empty: a plain field
    std::string content_type;   // empty: the library's default
};

struct Request {
    Method method = Method::Get;
    std::string url;
    Fields headers;
    Fields query;                            // appended to the URL, form-encoded
    std::optional<Fields> form;              // form-encoded body
    std::optional<std::string> body;         // raw body (JSON text, plain text)
    std::vector<MultipartPart> multipart;    // multipart/form-data body
    double connect_timeout = 10;             // seconds
    double read_timeout = 30;                // seconds without any data arriving
    double total_timeout = 120;              // seconds for the whole exchange, redirects included; 0: no limit
    std::size_t max_body = 64u * 1024u * 1024u;
    bool follow_redirects = false;
    // When set, redirects are followed one at a time, each only when this
    // allows it (the address the redirect came from and the absolute address
    // it points to); a refused redirect, or one hop too many, is an error as
    // soon as its headers are in. Takes the place of follow_redirects. The
    // pages of followed redirects reach neither the sink nor the progress and
    // may hold a few kilobytes at most (64 KB; more is an error).
    std::function<bool(const std::string& from, const std::string& to)> redirect_allowed;
    // Called when the status and headers of the final reply are in, before any
    // of its body; return false to stop the transfer (an error).
    std::function<bool(long status, const Fields& headers)> on_reply;
    // When set, the body is handed over in pieces instead of being kept; return
    // false to abort the transfer.
    std::function<bool(std::string_view chunk)> sink;
    // Bytes received and expected (0 when unknown).
    std::function<void(std::int64_t received, std::int64_t total)> progress;
};

// What kind of failure a Response's error is, for the words the user reads
// (error_text.h).
enum class Failure {
    None,           // an HTTP exchange took place
    Refused,        // refused here before sending: the address or a header
    NoHost,         // the host name not found
    NoConnection,   // the connection refused or unreachable
    TimedOut,
    NoReply,        // the server closed the connection without a reply
    Broken,         // the connection broke during the exchange
    Tls,            // the secure connection or its certificate failed
    TooLarge,       // the reply was larger than allowed
    Redirect,       // a redirect refused or one too many
    Status,         // the caller refused the reply by its status (on_reply)
    Stopped,        // the caller stopped the transfer (sink)
    Other,
};

struct Response {
    long status = 0;
    Fields headers;
    std::string body;
    std::string error;   // empty when an HTTP exchange took place
    Failure failure = Failure::None;
    // With an error: the request certainly did not leave (refused before
    // sending, the host not found, the connection refused).
    bool nothing_sent = false;
    bool ok() const { return error.empty(); }
    std::string header(std::string_view name) const;   // case-insensitive, "" when absent
};

Response perform(const Request& request);

// Sets up the HTTP and TLS libraries once (perform() does it itself). Their
// clean-up runs at exit, after everything set up after this call.
void global_init();
// Requests of one thread that keep their connection open between them
// (keep-alive), for many small requests in a row to the same servers. The
// connections close with the session. Not to be shared between threads.
class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    Response perform(const Request& request);

private:
    void* handle_ = nullptr;
};

// Form encoding: letters, digits and "_.-~" stay, a blank becomes "+", every
// other byte a %XX escape (upper-case hex).
std::string form_escape(std::string_view text);
std::string form_encode(const Fields& fields);

// Certificates are checked against this bundle file when set, else the system store.
void set_ca_bundle(std::string path);

}  // namespace http

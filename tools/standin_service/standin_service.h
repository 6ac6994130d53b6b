#pragma once
// A local stand-in for the outside servers the program calls: the service API
// and the update site, with sample accounts, card codes, a category tree and a
// catalogue of goods. It serves plain HTTP on 127.0.0.1 from its own thread.
//
// Tests start one on port 0, point the program's settings at base_url() and
// update_page_url(), and use the state calls below to arrange a case (a
// balance, a failing endpoint) and to read what arrived.
//
// Paths in the state calls are relative to the base, without a leading "/":
// "api/user/token", "update/down_version.html", "img/3.png".
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct StandinOptions {
    // The request-signing key of the catalogue search.
    std::string sign_key = "demo-sign-key-123456";
    // The fixed values that sign-in and registration must carry.
    std::string client_id = "2";
    std::string client_secret = "Dm0C1ientSecretForTheLocalStandinService";
    std::string login_key = "$2y$10$Dm0.LocalStandinKeyXyZabcdefghijklmnopqrstuvwxyz01234";
    std::string captcha = "2580";
    // The parse back end's access token, kept here so that one place holds
    // every value the demo settings must agree with.
    std::string tb_token = "DemoTbToken20Chars00";
    // Rows of one download-history page.
    int history_page_size = 20;
    // Goods of the catalogue that the sample account's download history
    // begins with (0: none), with two rows among them that an export must
    // skip: one whose payload does not unpack and one whose goods id is not
    // a whole number. Goods charged later follow them.
    int sample_history = 0;
    // The version published on the update site, and its release notes.
    int published_version = 3;
    std::vector<std::string> release_notes = {
        "修复了下载列表在断网后无法继续的问题",
        "选品中心支持按销量筛选",
        "优化了图片加载速度",
    };
    // Further files of the package (names in UTF-8, "/" between folders).
    struct PackageFile {
        std::string name;
        std::string data;
        bool executable = false;
    };
    std::vector<PackageFile> package_files;
    // When set (Base64 of a 32-byte Ed25519 private key), the package has a
    // detached signature "<package>.sig" (Base64) beside it, and the program's
    // settings carry the matching update_public_key.
    std::string package_signing_key;
    // How long an endpoint with the Stall fault keeps the caller waiting
    // before it answers; stop() cuts the wait short.
    std::chrono::milliseconds stall_time{30000};
    // One line per request (method, path, status) on standard output.
    bool log_requests = true;
};

// What an endpoint does instead of its work.
enum class Fault {
    None,
    Http500Json,   // status 500 with {"code":"1","message":...}
    Refused,       // status 200 with {"code":"1","message":...}, nothing done
    HtmlBody,      // status 200 with an HTML page
    NotJson,       // status 200 with plain text
    Stall,         // waits stall_time, then answers as usual
    Unavailable,   // status 503, empty body, connection closed
};

enum class CardKind { Points, Diamonds };

// One request as it arrived. Query and form fields keep their order and are
// decoded ("+" is a blank).
struct ReceivedRequest {
    std::string method;
    std::string path;        // relative to the base
    Fields headers;
    std::string raw_query;   // as sent, without "?"
    Fields query;
    Fields form;             // from a form-encoded body
    std::string body;

    std::string header(const std::string& name) const;   // case-insensitive, "" when absent
    std::optional<std::string> query_value(const std::string& name) const;
    std::optional<std::string> form_value(const std::string& name) const;
};

// One report received by "api/user/uploadSave".
struct ChargeReport {
    std::string phone;
    std::string rel_item_id;   // the form text as sent
    std::string score;         // the form text as sent
    bool accepted = false;     // points were lowered
};

// One goods of the sample catalogue, with the record that its detail packs.
struct SampleGoods {
    long long rel_item_id = 0;
    std::string title;
    long long price = 0;   // fen
    long long sales = 0;
    long long add_time = 0;   // Unix seconds
    std::string detail;       // the packed record
    long long first_id = 0, second_id = 0, third_id = 0;
    int shape = 0;            // 1 to 4
    bool ascii_payload = false;   // packed as pure ASCII JSON with \u escapes
    nlohmann::ordered_json record;
};

class StandinService {
public:
    explicit StandinService(StandinOptions options = {});
    ~StandinService();
    StandinService(const StandinService&) = delete;
    StandinService& operator=(const StandinService&) = delete;

    // Binds 127.0.0.1 (port 0: any free port), serves on its own thread and
    // returns the bound port once connections are accepted; -1 when the port
    // cannot be bound. The goods are packed anew for each start (when first
    // asked for), since their picture addresses carry the port; accounts,
    // cards, reports, faults and the request log carry over.
    int start(int port = 0);
    void stop();   // waits for the serving thread; a stopped service can start again
    bool running() const;
    int port() const;

    std::string base_url() const;          // "http://127.0.0.1:<port>/"
    std::string update_page_url() const;   // "<base>update/down_version.html"
    std::string category_file_url() const; // "<base>update/pdd_category.json"
    std::string package_url() const;       // the published version's package
    const StandinOptions& options() const;
    // A complete settings file for the program, pointing at this service
    // with the values it expects.
    nlohmann::ordered_json program_settings() const;

    // Accounts, keyed by phone. The sample account is "13800000000" /
    // "demo1234" with 1000 points and 50 diamonds.
    void add_account(const std::string& phone, const std::string& password, long long points,
                     long long diamonds);
    bool has_account(const std::string& phone) const;
    std::optional<std::string> password(const std::string& phone) const;
    std::optional<long long> points(const std::string& phone) const;
    std::optional<long long> diamonds(const std::string& phone) const;
    void set_points(const std::string& phone, long long points);
    void set_diamonds(const std::string& phone, long long diamonds);
    // A session token as if the account had signed in (without "Bearer ").
    std::string issue_token(const std::string& phone);

    // Card codes, each usable once. Samples: "CARD-100", "CARD-500" (points),
    // "DIAM-10", "DIAM-50" (diamonds).
    void add_card(const std::string& code, CardKind kind, long long amount);
    bool card_used(const std::string& code) const;

    // Charges and history.
    std::vector<ChargeReport> charge_reports() const;
    std::vector<long long> history(const std::string& phone) const;   // goods ids, oldest first
    bool add_history(const std::string& phone, long long rel_item_id); // false: unknown goods
    std::vector<std::string> unscored_ids(const std::string& phone) const;
    // What the parse-job store saved, in order: (goods id, record as JSON text).
    std::vector<std::pair<std::string, std::string>> jx_jobs() const;

    // The goods of the present start (none before the first start).
    std::vector<SampleGoods> goods() const;
    nlohmann::ordered_json category_tree() const;

    // Faults, per path; Fault::None clears one.
    void set_fault(const std::string& path, Fault fault);
    void clear_faults();

    // What arrived: the last request per path and how many came.
    std::optional<ReceivedRequest> last_request(const std::string& path) const;
    int request_count(const std::string& path) const;
    void clear_requests();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace standin

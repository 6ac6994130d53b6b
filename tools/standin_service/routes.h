#pragma once
// The endpoints of the stand-in, as plain functions from a received request
// to a reply, so that the HTTP server only parses, logs and dispatches.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sample_data.h"
#include "service_state.h"
#include "standin_service.h"

namespace standin {

inline constexpr const char* kJsonType = "application/json; charset=utf-8";

struct Reply {
    int status = 200;
    std::string content_type = kJsonType;
    std::string body;
    bool close = false;   // close the connection after the reply
};

// What one start of the service serves, for the port it got. The goods take
// a while to pack, so they are built when first asked for.
class SiteContent {
public:
    SiteContent(std::string base_url, std::string package)
        : base_url_(std::move(base_url)), package_(std::move(package)), category_tree_(sample_category_tree()) {}

    const std::string& base_url() const { return base_url_; }
    const std::string& package() const { return package_; }   // the zip of the published version
    const nlohmann::ordered_json& category_tree() const { return category_tree_; }
    const SampleData& data() const {
        std::call_once(built_, [this] { data_ = build_sample_data(base_url_); });
        return data_;
    }

private:
    std::string base_url_;
    std::string package_;
    nlohmann::ordered_json category_tree_;
    mutable std::once_flag built_;
    mutable SampleData data_;
};

struct Call {
    const ReceivedRequest& request;
    ServiceState& state;
    const SiteContent& site;
    const StandinOptions& options;
};

using Handler = std::function<Reply(const Call&)>;

struct Route {
    std::string method;   // "GET" or "POST"
    Handler handler;
};

struct RouteTable {
    std::map<std::string, Route> exact;
    std::vector<std::pair<std::string, Route>> prefixed;   // e.g. "img/"
};

void add_account_routes(RouteTable& table);
void add_goods_routes(RouteTable& table);
void add_charge_routes(RouteTable& table);
void add_history_routes(RouteTable& table);
void add_linkparse_routes(RouteTable& table);
void add_submit_routes(RouteTable& table);
void add_update_routes(RouteTable& table, const StandinOptions& options);

// The package's file name for a version: "mart-edition<v>.zip".
std::string package_name(int version);
std::string build_package(const StandinOptions& options);
// The Base64 public key of the package signing key, "" when none is set.
std::string package_public_key(const StandinOptions& options);

// Reply helpers. Replies of the service API are {"code","message","data"}
// with code "0" on success.
Reply json_reply(const nlohmann::ordered_json& body, int status = 200);
Reply success(nlohmann::ordered_json data, const std::string& message = "操作成功");
Reply failure(const std::string& message, int status = 200);

// The phone of the account whose token the Authorization header carries.
std::optional<std::string> signed_in(const Call& call);
Reply not_signed_in();

}  // namespace standin

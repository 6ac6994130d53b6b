#include "store/settings.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string_view>

#include "common/http.h"
#include "common/paths.h"
#include "common/json_text.h"

namespace {

// Keys without which the program cannot work; the others are optional.
const char* const kRequired[] = {
    "api", "api_tb", "update_url", "sign_key", "client_id", "client_secret", "login_key", "captcha", "tb_token",
};
// Optional texts and numbers: a value of the wrong kind is refused like a
// missing required key, not quietly taken as absent.
const char* const kOptionalTexts[] = {
    "jx_store", "ca_bundle", "placeholder_image", "probe_host", "probe_port", "probe_score_port",
    "pdd_mobile_host", "ks_open_api", "ks_seller_api", "update_public_key",
};
const char* const kOptionalSeconds[] = {"connect_timeout", "read_timeout", "total_timeout"};
// Built-in values of optional texts left out or empty: a goods link always
// has a host.
struct Default { const char* key; const char* value; };
const Default kDefaults[] = {{"pdd_mobile_host", "mobile.yangkeduo.com"}};

// Rounded to whole milliseconds a time-out must stay at least 1 ms; the
// largest (about 23 days) fits the transfer library's count of milliseconds
// on every platform.
constexpr double kMinSeconds = 0.0005;
constexpr double kMaxSeconds = 2000000;

// The host goes between "http://" or "https://" and "/goods.html": a scheme,
// a path, blanks or control characters would make another address of it.
// Empty means the built-in host.
bool mobile_host_ok(std::string_view host) {
    if (host.find("://") != std::string_view::npos) return false;
    for (const char c : host) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == ' ' || u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

std::string text_kind_error(const char* key) { return std::string("设置 ") + key + " 必须是JSON文本（加引号）"; }

std::mutex& mu() {
    static std::mutex m;
    return m;
}
// Never destroyed: workers that end with the process may still read it.
std::shared_ptr<const ordered_json>& current() {
    static auto* values = new std::shared_ptr<const ordered_json>;
    return *values;
}
std::shared_ptr<const ordered_json> snapshot() {
    std::lock_guard lock(mu());
    return current();
}

}  // namespace

std::filesystem::path Settings::settings_file() {
    if (const char* env = std::getenv("CATALOGDESK_SETTINGS"); env && *env) return utf8_path(env);
    return "settings.json";
}

Status Settings::load() { return load_from(settings_file()); }

Status Settings::load_from(const std::filesystem::path& file) {
    const std::string name = path_text(file);
    std::ifstream in(file, std::ios::binary);
    if (!in) return Status::fail("无法读取设置文件 " + name);
    std::ostringstream ss;
    ss << in.rdbuf();
    auto parsed = json_text::parse(ss.str());
    if (!parsed || !parsed->is_object()) return Status::fail("设置文件 " + name + " 不是有效的JSON对象");
    return install(*parsed);
}

Status Settings::install(const ordered_json& values) {
    if (!values.is_object()) return Status::fail("设置不是JSON对象");
    for (const char* key : kRequired) {
        auto it = values.find(key);
        if (it != values.end() && !it->is_string()) return Status::fail(text_kind_error(key));
        if (it == values.end() || it->get<std::string>().empty())
            return Status::fail(std::string("设置缺少 ") + key);
    }
    for (const char* key : kOptionalTexts)
        if (auto it = values.find(key); it != values.end() && !it->is_string()) return Status::fail(text_kind_error(key));
    for (const char* key : kOptionalSeconds) {
        auto it = values.find(key);
        if (it == values.end()) continue;
        if (!(it->is_number() && it->get<double>() > 0))
            return Status::fail(std::string("设置 ") + key + " 必须是大于0的秒数（数字，不加引号）");
        // Time-outs go to the transfer library in whole milliseconds, where 0
        // means no limit at all and the count must fit.
        if (const double v = it->get<double>(); !(v >= kMinSeconds && v <= kMaxSeconds))
            return Status::fail(std::string("设置 ") + key + " 必须是取整到毫秒后大于0且不超过2000000的秒数");
    }
    if (auto it = values.find("pdd_mobile_host"); it != values.end() && !mobile_host_ok(it->get<std::string>()))
        return Status::fail("设置 pdd_mobile_host 必须是主机名（可带端口），不含“://”、“/”、空白或控制字符");
    auto copy = std::make_shared<const ordered_json>(values);
    {
        std::lock_guard lock(mu());
        current() = copy;
    }
    auto ca = values.find("ca_bundle");
    http::set_ca_bundle(ca != values.end() && ca->is_string() ? ca->get<std::string>() : std::string());
    return {};
}

bool Settings::loaded() { return snapshot() != nullptr; }

std::string Settings::text(const std::string& key) {
    std::string value;
    if (auto values = snapshot()) {
        auto it = values->find(key);
        if (it != values->end() && it->is_string()) value = it->get<std::string>();
    }
    if (value.empty())
        for (const auto& d : kDefaults)
            if (key == d.key) return d.value;
    return value;
}

double Settings::seconds(const std::string& key, double fallback) {
    auto values = snapshot();
    if (!values) return fallback;
    auto it = values->find(key);
    if (it == values->end() || !it->is_number()) return fallback;
    double v = it->get<double>();
    return v > 0 ? v : fallback;
}

// The state calls of StandinService, for tests and the demo.
#include <algorithm>
#include <cctype>

#include "service_impl.h"

namespace standin {
namespace {

// Lengths must match before any byte is compared, and each byte is cast to unsigned char before
// std::tolower, since UTF-8 bytes above 0x7F would otherwise reach it as negative values;
// "Content-Type" and "content-type" match, and "Host" and "Hosts" do not.
bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The first field with exactly this name wins, case-sensitive, so a repeated field such as
// "a=1&a=2" yields "1" and later copies are never returned.
std::optional<std::string> value_of(const Fields& fields, const std::string& name) {
    for (const auto& [k, v] : fields)
        if (k == name)
            return v;
    return std::nullopt;
}

// Only one leading "/" is removed, so "/api/user/token" and "api/user/token" address the same
// fault and request entries, while "//x" becomes "/x".
std::string relative(const std::string& path) { return !path.empty() && path[0] == '/' ? path.substr(1) : path; }

}  // namespace

// Returns the first matching header, so an absent header and one sent empty both give "".
std::string ReceivedRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (same_name(k, name))
            return v;
    return {};
}

std::optional<std::string> ReceivedRequest::query_value(const std::string& name) const { return value_of(query, name); }

std::optional<std::string> ReceivedRequest::form_value(const std::string& name) const { return value_of(form, name); }

void StandinService::add_account(const std::string& phone, const std::string& password, long long points,
                                 long long diamonds) {
    impl_->state.add_account(phone, password, points, diamonds);
}

bool StandinService::has_account(const std::string& phone) const { return impl_->state.has_account(phone); }

std::optional<std::string> StandinService::password(const std::string& phone) const {
    return impl_->state.password(phone);
}

std::optional<long long> StandinService::points(const std::string& phone) const {
    return impl_->state.balance(phone, Balance::Points);
}

std::optional<long long> StandinService::diamonds(const std::string& phone) const {
    return impl_->state.balance(phone, Balance::Diamonds);
}

void StandinService::set_points(const std::string& phone, long long points) {
    impl_->state.set_balance(phone, Balance::Points, points);
}

void StandinService::set_diamonds(const std::string& phone, long long diamonds) {
    impl_->state.set_balance(phone, Balance::Diamonds, diamonds);
}

std::string StandinService::issue_token(const std::string& phone) { return impl_->state.issue_token(phone); }

void StandinService::add_card(const std::string& code, CardKind kind, long long amount) {
    impl_->state.add_card(code, kind, amount);
}

bool StandinService::card_used(const std::string& code) const { return impl_->state.card_used(code); }

std::vector<ChargeReport> StandinService::charge_reports() const { return impl_->state.reports(); }

std::vector<long long> StandinService::history(const std::string& phone) const { return impl_->state.history(phone); }

bool StandinService::add_history(const std::string& phone, long long rel_item_id) {
    // The shared pointer is copied under site_mutex and the lock is released before the lookup, so
    // a restart that replaces the site cannot free the content while it is searched.
    std::shared_ptr<const SiteContent> content;
    {
        std::lock_guard lock(impl_->site_mutex);
        content = impl_->site;
    }
    // Returns false before the first start (no site yet), for goods outside the present catalogue
    // and for a phone with no account; nothing is recorded then.
    if (!content || content->data().find(rel_item_id) == nullptr || !impl_->state.has_account(phone))
        return false;
    // The one id goes at the end, which keeps the history oldest first as history() reports it.
    impl_->state.append_history(phone, {rel_item_id});
    return true;
}

std::vector<std::string> StandinService::unscored_ids(const std::string& phone) const {
    return impl_->state.unscored(phone);
}

std::vector<std::pair<std::string, std::string>> StandinService::jx_jobs() const { return impl_->state.jx_jobs(); }

std::vector<SampleGoods> StandinService::goods() const {
    std::shared_ptr<const SiteContent> content;
    {
        std::lock_guard lock(impl_->site_mutex);
        content = impl_->site;
    }
    // Returns a copy of the snapshot's goods, or an empty list before the first start.
    return content ? content->data().goods : std::vector<SampleGoods>{};
}

nlohmann::ordered_json StandinService::category_tree() const {
    std::lock_guard lock(impl_->site_mutex);
    // Unlike goods(), this holds the lock for the whole call, and before any start it falls back
    // to the sample tree, so the tree is available without a running service.
    return impl_->site ? impl_->site->category_tree() : sample_category_tree();
}

void StandinService::set_fault(const std::string& path, Fault fault) { impl_->state.set_fault(relative(path), fault); }

void StandinService::clear_faults() { impl_->state.clear_faults(); }

std::optional<ReceivedRequest> StandinService::last_request(const std::string& path) const {
    return impl_->state.last_request(relative(path));
}

int StandinService::request_count(const std::string& path) const {
    return impl_->state.request_count(relative(path));
}

void StandinService::clear_requests() { impl_->state.clear_requests(); }

}  // namespace standin

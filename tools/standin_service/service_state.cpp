/*
 * Keeps all mutable service state behind the single mutex_. This covers accounts with balances and
 * per-account lists, session tokens, card codes, charge reports, parse-job records, per-path
 * faults, and the last request and count per path. Every method that locks holds the lock for its
 * whole body, and the private find overloads assume it is already held. No locking method calls
 * another one, which std::mutex would not allow. Results come back as values or optionals, so
 * callers never hold references into the maps once the lock is released.
 */
#include "service_state.h"

#include <algorithm>
#include <cstdio>

namespace standin {

// Seeds the token generator from std::random_device, so tokens differ between runs. The sample
// account and cards are added through the locking calls.
ServiceState::ServiceState() : random_(std::random_device{}()) {
    add_account("13800000000", "demo1234", 1000, 50);
    add_card("CARD-100", CardKind::Points, 100);
    add_card("CARD-500", CardKind::Points, 500);
    add_card("DIAM-10", CardKind::Diamonds, 10);
    add_card("DIAM-50", CardKind::Diamonds, 50);
}

// The caller must hold mutex_. The pointer stays valid across later inserts, because std::map does
// not move its nodes.
ServiceState::Account* ServiceState::find(const std::string& phone) {
    const auto it = accounts_.find(phone);
    return it == accounts_.end() ? nullptr : &it->second;
}

const ServiceState::Account* ServiceState::find(const std::string& phone) const {
    const auto it = accounts_.find(phone);
    return it == accounts_.end() ? nullptr : &it->second;
}

void ServiceState::add_account(const std::string& phone, const std::string& password, long long points,
                               long long diamonds) {
    std::lock_guard lock(mutex_);
    // operator[] reuses an existing account: password and balances are overwritten, but its
    // history and unscored lists are kept.
    Account& a = accounts_[phone];
    a.password = password;
    a.points = points;
    a.diamonds = diamonds;
}

bool ServiceState::has_account(const std::string& phone) const {
    std::lock_guard lock(mutex_);
    return find(phone) != nullptr;
}

bool ServiceState::register_account(const std::string& phone, const std::string& password) {
    std::lock_guard lock(mutex_);
    if (find(phone) != nullptr)
        return false;
    // A registered account starts with zero points, zero diamonds and empty lists.
    accounts_[phone].password = password;
    return true;
}

bool ServiceState::set_password(const std::string& phone, const std::string& password) {
    std::lock_guard lock(mutex_);
    Account* a = find(phone);
    if (a == nullptr)
        return false;
    a->password = password;
    return true;
}

std::optional<std::string> ServiceState::password(const std::string& phone) const {
    std::lock_guard lock(mutex_);
    const Account* a = find(phone);
    return a ? std::optional(a->password) : std::nullopt;
}

std::optional<long long> ServiceState::balance(const std::string& phone, Balance which) const {
    std::lock_guard lock(mutex_);
    const Account* a = find(phone);
    if (a == nullptr)
        return std::nullopt;
    return which == Balance::Points ? a->points : a->diamonds;
}

void ServiceState::set_balance(const std::string& phone, Balance which, long long value) {
    std::lock_guard lock(mutex_);
    // Does nothing for an unknown phone.
    if (Account* a = find(phone))
        (which == Balance::Points ? a->points : a->diamonds) = value;
}

ChargeOutcome ServiceState::charge(const std::string& phone, Balance which, long long amount,
                                   long long* new_balance) {
    std::lock_guard lock(mutex_);
    Account* a = find(phone);
    if (a == nullptr)
        return ChargeOutcome::NoAccount;
    // A reference to the chosen balance, so the check and the subtraction both act on the same
    // field.
    long long& b = which == Balance::Points ? a->points : a->diamonds;
    // An equal amount is allowed: balance 50 charged 50 gives 0 and Done. Charged 51, it gives
    // Insufficient, leaving the balance and new_balance untouched.
    if (amount > b)
        return ChargeOutcome::Insufficient;
    b -= amount;
    if (new_balance)
        *new_balance = b;
    return ChargeOutcome::Done;
}

std::string ServiceState::issue_token(const std::string& phone) {
    std::lock_guard lock(mutex_);
    // Three 64-bit draws of 16 hex digits each make a 48-character token; buf holds the 16 digits
    // plus the terminator.
    char buf[17];
    std::string token;
    for (int i = 0; i < 3; ++i) {
        std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(random_()));
        token += buf;
    }
    // Tokens are never removed, and one phone may hold any number of them.
    tokens_[token] = phone;
    return token;
}

std::optional<std::string> ServiceState::phone_for_token(const std::string& token) const {
    std::lock_guard lock(mutex_);
    const auto it = tokens_.find(token);
    // A token resolves only while its phone has an account; the account may have been registered
    // after the token was issued.
    if (it == tokens_.end() || find(it->second) == nullptr)
        return std::nullopt;
    return it->second;
}

void ServiceState::add_card(const std::string& code, CardKind kind, long long amount) {
    std::lock_guard lock(mutex_);
    // Re-adding a code replaces it and clears its used mark.
    cards_.insert_or_assign(code, Card{kind, amount});
}

bool ServiceState::card_used(const std::string& code) const {
    std::lock_guard lock(mutex_);
    const auto it = cards_.find(code);
    // An unknown code reports false.
    return it != cards_.end() && it->second.used;
}

RedeemOutcome ServiceState::redeem(const std::string& phone, const std::string& code, CardKind kind,
                                   long long* new_balance) {
    std::lock_guard lock(mutex_);
    Account* a = find(phone);
    const auto it = cards_.find(code);
    // Unknown account, unknown code and wrong kind all give Unknown. This check comes before the
    // used mark, so a used code of the other kind reads as Unknown.
    if (a == nullptr || it == cards_.end() || it->second.kind != kind)
        return RedeemOutcome::Unknown;
    if (it->second.used)
        return RedeemOutcome::Used;
    // Marked used before crediting, under the same lock, so two concurrent redemptions of one code
    // cannot both succeed.
    it->second.used = true;
    long long& b = kind == CardKind::Points ? a->points : a->diamonds;
    b += it->second.amount;
    if (new_balance)
        *new_balance = b;
    return RedeemOutcome::Done;
}

void ServiceState::add_report(ChargeReport report) {
    std::lock_guard lock(mutex_);
    reports_.push_back(std::move(report));
}

std::vector<ChargeReport> ServiceState::reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
}

void ServiceState::append_history(const std::string& phone, const std::vector<long long>& ids) {
    std::lock_guard lock(mutex_);
    if (Account* a = find(phone))
        a->history.insert(a->history.end(), ids.begin(), ids.end());
}

std::vector<long long> ServiceState::history(const std::string& phone) const {
    std::lock_guard lock(mutex_);
    const Account* a = find(phone);
    return a ? a->history : std::vector<long long>{};
}

std::vector<std::pair<long long, long long>> ServiceState::history_after(const std::string& phone, long long cursor,
                                                                         std::size_t limit) const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<long long, long long>> rows;
    const Account* a = find(phone);
    if (a == nullptr)
        return rows;
    const auto size = static_cast<long long>(a->history.size());
    // Row ids are 1-based positions in history, and a negative cursor counts as 0. For example, 5
    // ids with cursor 2 and limit 2 give rows 3 and 4; a cursor of 5 or more gives none.
    for (long long row = std::max(cursor, 0LL) + 1; row <= size && rows.size() < limit; ++row)
        rows.emplace_back(row, a->history[static_cast<std::size_t>(row - 1)]);
    return rows;
}

void ServiceState::add_unscored(const std::string& phone, const std::string& id) {
    std::lock_guard lock(mutex_);
    if (Account* a = find(phone))
        a->unscored.push_back(id);
}

std::vector<std::string> ServiceState::unscored(const std::string& phone) const {
    std::lock_guard lock(mutex_);
    const Account* a = find(phone);
    return a ? a->unscored : std::vector<std::string>{};
}

void ServiceState::add_jx_job(std::string id, std::string record) {
    std::lock_guard lock(mutex_);
    jx_jobs_.emplace_back(std::move(id), std::move(record));
}

std::vector<std::pair<std::string, std::string>> ServiceState::jx_jobs() const {
    std::lock_guard lock(mutex_);
    return jx_jobs_;
}

void ServiceState::set_fault(const std::string& path, Fault fault) {
    std::lock_guard lock(mutex_);
    // Storing None removes the entry, and fault() then reports None for a missing path.
    if (fault == Fault::None)
        faults_.erase(path);
    else
        faults_[path] = fault;
}

void ServiceState::clear_faults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

Fault ServiceState::fault(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto it = faults_.find(path);
    return it == faults_.end() ? Fault::None : it->second;
}

void ServiceState::record(ReceivedRequest request) {
    std::lock_guard lock(mutex_);
    // The entry is created with count 0 on its first use; the whole request replaces the previous
    // one for that path.
    auto& [last, count] = requests_[request.path];
    last = std::move(request);
    ++count;
}

std::optional<ReceivedRequest> ServiceState::last_request(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto it = requests_.find(path);
    return it == requests_.end() ? std::nullopt : std::optional(it->second.first);
}

int ServiceState::request_count(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto it = requests_.find(path);
    return it == requests_.end() ? 0 : it->second.second;
}

// Drops both the last request and the count for every path.
void ServiceState::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

}  // namespace standin

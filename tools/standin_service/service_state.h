#pragma once
// The changing state of the stand-in: accounts and balances, session tokens,
// card codes, charge reports, download history, faults and the request log.
// Every call takes the one lock, so handlers and tests may call from any thread.
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "standin_service.h"

namespace standin {

enum class Balance { Points, Diamonds };

enum class ChargeOutcome { Done, Insufficient, NoAccount };
enum class RedeemOutcome { Done, Unknown, Used };

class ServiceState {
public:
    ServiceState();   // holds the sample account and card codes

    void add_account(const std::string& phone, const std::string& password, long long points, long long diamonds);
    bool has_account(const std::string& phone) const;
    bool register_account(const std::string& phone, const std::string& password);   // false: taken
    bool set_password(const std::string& phone, const std::string& password);       // false: unknown
    std::optional<std::string> password(const std::string& phone) const;
    std::optional<long long> balance(const std::string& phone, Balance which) const;
    void set_balance(const std::string& phone, Balance which, long long value);
    // Lowers a balance; a balance never goes below 0.
    ChargeOutcome charge(const std::string& phone, Balance which, long long amount, long long* new_balance);

    std::string issue_token(const std::string& phone);
    std::optional<std::string> phone_for_token(const std::string& token) const;

    void add_card(const std::string& code, CardKind kind, long long amount);
    bool card_used(const std::string& code) const;
    // A code of the other kind counts as unknown.
    RedeemOutcome redeem(const std::string& phone, const std::string& code, CardKind kind, long long* new_balance);

    void add_report(ChargeReport report);
    std::vector<ChargeReport> reports() const;

    void append_history(const std::string& phone, const std::vector<long long>& ids);
    std::vector<long long> history(const std::string& phone) const;
    // Rows after the cursor: (row id, goods id); row ids count from 1.
    std::vector<std::pair<long long, long long>> history_after(const std::string& phone, long long cursor,
                                                               std::size_t limit) const;
    void add_unscored(const std::string& phone, const std::string& id);
    std::vector<std::string> unscored(const std::string& phone) const;
    // Records saved in the parse-job store: (goods id, record as JSON text).
    void add_jx_job(std::string id, std::string record);
    std::vector<std::pair<std::string, std::string>> jx_jobs() const;

    void set_fault(const std::string& path, Fault fault);
    void clear_faults();
    Fault fault(const std::string& path) const;

    void record(ReceivedRequest request);
    std::optional<ReceivedRequest> last_request(const std::string& path) const;
    int request_count(const std::string& path) const;
    void clear_requests();

private:
    struct Account {
        std::string password;
        long long points = 0;
        long long diamonds = 0;
        std::vector<long long> history;
        std::vector<std::string> unscored;
    };
    struct Card {
        CardKind kind;
        long long amount;
        bool used = false;
    };

    Account* find(const std::string& phone);
    const Account* find(const std::string& phone) const;

    mutable std::mutex mutex_;
    std::map<std::string, Account> accounts_;
    std::map<std::string, std::string> tokens_;   // token -> phone
    std::map<std::string, Card> cards_;
    std::vector<ChargeReport> reports_;
    std::vector<std::pair<std::string, std::string>> jx_jobs_;
    std::map<std::string, Fault> faults_;
    std::map<std::string, std::pair<ReceivedRequest, int>> requests_;
    std::mt19937_64 random_;
};

}  // namespace standin

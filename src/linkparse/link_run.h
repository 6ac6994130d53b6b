#pragma once
// A parse run without widgets: the walk over the list's rows with pause and
// stop, each goods filed and its status written with its share of the charge,
// and the charge settled with the service at the end.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "common/json_text.h"
#include "common/result.h"
#include "linkparse/link_kind.h"
#include "linkparse/link_rules.h"
#include "store/balance_moves.h"
#include "store/server_result.h"
#include "store/sqlite_cache.h"

// Written by the GUI thread (start, pause, stop) and read by the worker between links.
struct RunFlags {
    std::atomic<bool> is_running{false};
    std::atomic<bool> is_paused{false};
    std::atomic<bool> is_stopped{false};
};

struct LinkRow {
    std::size_t index = 0;   // row of the list
    std::int64_t goods_id = 0;
    std::string link;
};

// What a shop's path decided for one goods.
struct Decision {
    bool success = false;
    ordered_json record;             // success: what the goods file is made from
    bool charged_failure = false;    // a failed link that is charged all the same
    std::string reason;              // failure: why, as the list shows it
    // The service or back end could not be reached (nothing sent, no reply, a
    // time-out): the goods stays pending and the run stops.
    bool unreachable = false;
};

struct ShopCalls {
    // May throw std::exception for a failure inside the path.
    std::function<Decision(std::int64_t goods_id)> decide;
    // Writes the goods file (an existing one counts as written).
    std::function<Status(std::int64_t goods_id, const ordered_json& record)> detail;
};

// Called on the worker thread; the screen hands each to the GUI thread.
struct RunHooks {
    std::function<void(std::size_t index, const std::string& word)> row_word;
    std::function<void(const std::string& text)> status;
    std::function<void()> stat_refresh;
    std::function<void()> buttons;
    std::function<void(const std::string& text)> header;
    // The run has ended (flags cleared); called before the idle buttons. Optional.
    std::function<void()> ended;
    // Why a row shows its word ("" when there is nothing to say). Optional.
    std::function<void(std::size_t index, const std::string& reason)> row_reason;
};

// The link output folder ("pdd" or "tb") beside the nearest folder, from the
// program's own upwards, that holds "setting" or "cache.db".
Result<std::filesystem::path> default_path(const std::string& name);
// Makes a folder with its parents for default_path; tests put one in that
// refuses as a folder without permission would. Empty: the real one.
using FolderMaker = std::function<std::error_code(const std::filesystem::path&)>;
void set_folder_maker_for_tests(FolderMaker maker);

// GET "api/user/score" or "score1", the reply read as balance_moves reads
// the replies of every request that moves a balance.
balance_moves::Reply remote_kou(const LinkKind& kind, std::int64_t amount);

// The user's unsettled charge reported to the service; only when the service
// took it is the local balance brought to the service's figure. A report
// whose reply is lost stays in doubt with the balance read before it and is
// decided later by the balance and the program's own moves since
// (balance_moves); it holds back only its own amount. Without the user's row
// nothing is reported. `show` gets the new figure for the header, in order
// with every other writer of the figure.
struct Settlement {
    enum Kind { Nothing, Settled, Failed } kind = Nothing;
    std::int64_t amount = 0;                   // taken by the service in this call
    std::optional<std::int64_t> new_balance;   // when something was taken and the user row exists
    std::int64_t owed = 0;                     // still owed afterwards, in doubt included
    bool in_doubt = false;                     // a report's outcome is still unknown
};
Settlement settle_charge(SQLiteCache& db, const LinkKind& kind, const Account& account,
                         const std::function<void(std::int64_t figure)>& show = {});

// The service's figure of the screen's unit ("api/user/check" / "check1").
std::optional<std::int64_t> service_balance(const LinkKind& kind);

struct RunCounts {
    std::size_t total = 0, processed = 0, successes = 0;
};

// The run over the rows; the flags must already be set for a running run.
// Only rows whose stored status is 0 are parsed.
RunCounts batch_parse(SQLiteCache& db, const LinkKind& kind, const Account& account, std::vector<LinkRow> rows,
                      RunFlags& flags, const ShopCalls& shop, const RunHooks& hooks);

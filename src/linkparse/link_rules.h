#pragma once
// What a link screen decides, apart from its widgets: goods ids in pasted
// lines, the balance figures, the import with its two cost checks, and the
// texts the screen shows for them.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "linkparse/link_kind.h"
#include "store/server_result.h"
#include "store/sqlite_cache.h"

// The id digits of the first match of the screen's pattern in the line.
std::optional<std::string> extract_goods_id(const LinkKind& kind, std::string_view line);

// The link text stored and shown for an imported id.
std::string link_text(const LinkKind& kind, std::int64_t goods_id);

// "待解析", "成功", "失败".
const char* status_word(std::int64_t status);

// The signed-in user as the key-value cache names them.
struct Account {
    std::string username;
    std::int64_t user_id = 0;
};
Account signed_in_account();

// The local balance of the screen's unit; 0 when it cannot be read.
std::int64_t get_user_remaining_score(SQLiteCache& db, const LinkKind& kind);
std::int64_t get_user_remaining_score(SQLiteCache& db, const LinkKind& kind, const std::string& username);
std::int64_t get_unparsed_count(SQLiteCache& db, const LinkKind& kind);
std::string stat_label_text(const LinkKind& kind, std::int64_t pending, std::int64_t left);

// Store operations of the screen's own table.
Result<std::vector<DbRow>> get_unparsed(SQLiteCache& db, const LinkKind& kind);
Result<std::vector<std::int64_t>> search_links(SQLiteCache& db, const LinkKind& kind, const std::vector<std::int64_t>& ids);
bool insert_links(SQLiteCache& db, const LinkKind& kind, const std::vector<JxRow>& rows);
Result<std::vector<std::int64_t>> search_failed_links(SQLiteCache& db, const LinkKind& kind,
                                                      const std::vector<std::int64_t>& ids);
// New rows inserted and failed ones made pending again, all or nothing.
bool import_links(SQLiteCache& db, const LinkKind& kind, const std::vector<JxRow>& rows,
                  const std::vector<std::int64_t>& requeue);
bool clear_unparsed(SQLiteCache& db, const LinkKind& kind);

struct MessageBox {
    enum Kind { Info, Warning, Error } kind = Info;
    std::string title, text;
};

// The outcome of "确认导入": a box to show (or none) and, when rows were
// written, the (id, link text) pairs now pending.
struct ImportOutcome {
    std::optional<MessageBox> box;
    std::vector<std::pair<std::int64_t, std::string>> added;
};

// The reply to the service balance query ("api/user/check" / "check1"), or
// why none came (nothing sent, no reply, a time-out, a body that is not JSON).
struct BalanceReply {
    std::optional<ServerResult> reply;
    std::string error;
};
BalanceReply check_service_balance(const LinkKind& kind);

// Runs the whole import on the calling thread (never the GUI thread: it asks
// the service for its figure). `check` is the service balance call. An id
// whose row failed before is no duplicate: it becomes pending again.
ImportOutcome confirm_import(const LinkKind& kind, std::string_view text, SQLiteCache& db,
                             const std::function<BalanceReply()>& check);

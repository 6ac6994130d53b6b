/*
 * Turns pasted text into goods ids and files them as pending links for one of the two shops a
 * LinkKind describes; every shop difference is read from the kind's fields or its shop tag.
 * confirm_import drives the path: it splits the text into lines, matches each with
 * extract_goods_id, counts the new ids against the record, checks the local balance, then the
 * service's figure through the caller's check, and finally splits ids into new rows and failed
 * rows to requeue before writing them with import_links. The balance and count readers print a
 * line and return 0 rather than fail.
 */
#include "linkparse/link_rules.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <set>

#include "common/json_text.h"

#include "common/diagnostics.h"
#include "common/py_str.h"
#include "common/text_rules.h"
#include "linkparse/job_store.h"
#include "store/kv_cache.h"
#include "store/service_call.h"
#include "store/settings.h"

namespace {

// Both patterns are compiled once, on the first call, and shared by every later call; case is
// ignored. The Taobao pattern only takes an id parameter that follows "?" or "&".
const QRegularExpression& pattern(const LinkKind& kind) {
    constexpr auto options = QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;
    static const QRegularExpression duolink(R"(goods[-_/\s]*id\s*=\s*(\d+))", options);
    static const QRegularExpression taolink(R"((?:\?|&)id\s*=\s*(\d+))", options);
    return kind.shop == Shop::Pinduoduo ? duolink : taolink;
}

std::string n(std::int64_t v) { return std::to_string(v); }

}  // namespace

std::optional<std::string> extract_goods_id(const LinkKind& kind, std::string_view line) {
    // Only the first match counts, and group 1 is the digit run, returned as text so that a number
    // too large for int64 is left to the caller. For example, "...?spm=1&id=123&x=9" gives "123".
    const auto m = pattern(kind).match(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
    if (!m.hasMatch()) return std::nullopt;
    return m.captured(1).toStdString();
}

std::string link_text(const LinkKind& kind, std::int64_t goods_id) {
    if (kind.shop == Shop::Taobao) return "https://item.taobao.com/item.htm?id=" + n(goods_id);
    std::string host = Settings::text("pdd_mobile_host");
    if (host.empty() || host.back() != '/') host += '/';
    return "http://" + host + "goods.html?goods_id=" + n(goods_id);
}

const char* status_word(std::int64_t status) {
    // Any status other than 0 or 1 reads as a failure.
    return status == 0 ? "待解析" : status == 1 ? "成功" : "失败";
}

Account signed_in_account() {
    Account a;
    auto cache = KvCache::open("my_cache");
    // Without the cache the account has an empty name and user id 0; an id that is not a whole
    // number also becomes 0.
    if (!cache) return a;
    if (auto name = cache->get("username"); name && name->is_string()) a.username = name->get<std::string>();
    if (auto id = cache->get("user_id")) a.user_id = text_rules::whole_from_json(*id).value_or(0);
    return a;
}

std::int64_t get_user_remaining_score(SQLiteCache& db, const LinkKind& kind) {
    return get_user_remaining_score(db, kind, signed_in_account().username);
}

std::int64_t get_user_remaining_score(SQLiteCache& db, const LinkKind& kind, const std::string& username) {
    const auto row = db.get_user(username);
    if (!row) {
        // Only kinds with missing_row_printed set print this; both kinds return 0.
        if (kind.missing_row_printed) print_line(std::string(kind.balance_error) + "no user row");
        return 0;
    }
    if (row->size() <= kind.balance_column) {
        print_line(std::string(kind.balance_error) + "tuple index out of range");
        return 0;
    }
    // Column 4 is read for Pinduoduo and 5 for Taobao.
    const auto v = db_int((*row)[kind.balance_column]);
    if (!v) print_line(std::string(kind.balance_error) + "balance is not a whole number");
    return v.value_or(0);
}

std::int64_t get_unparsed_count(SQLiteCache& db, const LinkKind& kind) {
    // The count through the runner, whose failure is told apart from no rows
    // (the store's own count yields 0 for both).
    const auto r = db._execute_query(std::string("SELECT COUNT(*) FROM ") + kind.table + " WHERE status = 0", {},
                                     false, true);
    std::optional<std::int64_t> count;
    // A failed query, an empty result or a count cell that is not an integer all leave count
    // empty; the runner's error is printed only when the query itself failed.
    if (r && !r->rows.empty() && !r->rows.front().empty()) count = db_int(r->rows.front().front());
    if (!count) {
        print_line("获取待解析数量失败: " + (r ? std::string("no count") : r.error()));
        return 0;
    }
    return *count;
}

std::string stat_label_text(const LinkKind& kind, std::int64_t pending, std::int64_t left) {
    const std::string u = kind.unit;
    // With pending 3, kou 20 and left 100 this gives "待解析数：3 | 需积分：60 | 剩余积分：100".
    return "待解析数：" + n(pending) + " | 需" + u + "：" + n(pending * kind.kou) + " | 剩余" + u + "：" + n(left);
}

Result<std::vector<DbRow>> get_unparsed(SQLiteCache& db, const LinkKind& kind) {
    return kind.shop == Shop::Pinduoduo ? db.get_unparsed_pdd_jx() : db.get_unparsed_tb_jx();
}
Result<std::vector<std::int64_t>> search_links(SQLiteCache& db, const LinkKind& kind,
                                               const std::vector<std::int64_t>& ids) {
    return kind.shop == Shop::Pinduoduo ? db.search_pdd_jx(ids) : db.search_tb_jx(ids);
}
bool insert_links(SQLiteCache& db, const LinkKind& kind, const std::vector<JxRow>& rows) {
    return kind.shop == Shop::Pinduoduo ? db.insert_pdd_jx(rows) : db.insert_tb_jx(rows);
}
Result<std::vector<std::int64_t>> search_failed_links(SQLiteCache& db, const LinkKind& kind,
                                                      const std::vector<std::int64_t>& ids) {
    return db.search_failed_links(kind.table, ids);
}
bool import_links(SQLiteCache& db, const LinkKind& kind, const std::vector<JxRow>& rows,
                  const std::vector<std::int64_t>& requeue) {
    // Without ids to requeue this is the plain multi-row insert.
    if (requeue.empty()) return insert_links(db, kind, rows);
    // With ids to requeue, the store's combined operation is used, and the table is chosen by
    // name.
    return db.import_links(kind.table, rows, requeue);
}
bool clear_unparsed(SQLiteCache& db, const LinkKind& kind) {
    return kind.shop == Shop::Pinduoduo ? db.clear_unparsed_pdd_jx() : db.clear_unparsed_tb_jx();
}

BalanceReply check_service_balance(const LinkKind& kind) {
    BalanceReply out;
    out.reply = json_exchange(service_request(http::Method::Get, kind.check_path, true), out.error);
    return out;
}

namespace {

// Why the service's figure cannot be read from the reply; none when it can.
std::optional<std::string> unreadable_figure(const BalanceReply& r) {
    // An empty error text is reported as "no reply".
    if (!r.reply) return r.error.empty() ? std::string("no reply") : r.error;
    const ServerResult& reply = *r.reply;
    // A reply with no data, or null data, reports the service's own message when it is a string.
    if (!reply.is_object() || !reply.contains("data") || reply["data"].is_null()) {
        if (reply.is_object() && reply.contains("message") && reply["message"].is_string())
            return reply["message"].get<std::string>();
        return std::string("reply without a balance");
    }
    if (!text_rules::whole_from_json(reply["data"])) return "balance is not a whole number: " + py_str(reply["data"]);
    return std::nullopt;
}

}  // namespace

ImportOutcome confirm_import(const LinkKind& kind, std::string_view text, SQLiteCache& db,
                             const std::function<BalanceReply()>& check) {
    ImportOutcome out;
    const std::string whole = text_rules::strip(text);
    // Whitespace-only text returns no box and adds nothing.
    if (whole.empty()) return out;

    std::vector<std::int64_t> ids;
    std::set<std::int64_t> seen;
    std::size_t start = 0;
    // The "<=" lets the last line, which has no newline after it, be read. For "a\nb": "a" ends at
    // 1, start becomes 2, "b" runs to 3, start becomes 4 and the loop ends.
    while (start <= whole.size()) {
        std::size_t end = whole.find('\n', start);
        if (end == std::string::npos) end = whole.size();
        const std::string line = text_rules::strip(std::string_view(whole).substr(start, end - start));
        start = end + 1;
        if (line.empty()) continue;
        const auto digits = extract_goods_id(kind, line);
        if (!digits) continue;
        const auto id = text_rules::parse_whole(*digits);
        // A single id beyond int64 stops the whole import with no box shown.
        if (!id) return out;   // beyond the store's range: nothing imported
        // Repeated ids are kept once, in the order they first appear.
        if (seen.insert(*id).second) ids.push_back(*id);
    }
    if (ids.empty()) {
        out.box = MessageBox{MessageBox::Warning, "提示", "未识别到有效商品ID"};
        return out;
    }

    const std::string u = kind.unit;
    const std::int64_t pending = get_unparsed_count(db, kind);
    const auto in_record = db.search_record(ids);
    if (!in_record) {
        print_line("导入失败: " + in_record.error());
        out.box = MessageBox{MessageBox::Error, "错误", "导入失败，请检查数据库"};
        return out;
    }
    const std::set<std::int64_t> recorded(in_record->begin(), in_record->end());
    // Ids already in the record are not counted as new. Example: with 2 pending and 3 ids of which
    // 1 is recorded, fresh is 2, total is 4 and need is 4 × 20 = 80 for Pinduoduo.
    const auto fresh = static_cast<std::int64_t>(std::count_if(ids.begin(), ids.end(), [&](std::int64_t id) { return !recorded.count(id); }));
    const std::int64_t total = pending + fresh;
    const std::int64_t need = total * kind.kou;
    const std::int64_t left = get_user_remaining_score(db, kind);
    // The local balance is checked first, so a shortfall there never reaches the service.
    if (left < need) {
        out.box = MessageBox{MessageBox::Error, u + "不足",
                             "导入失败！\n当前待解析数：" + n(pending) + "（需" + n(pending * kind.kou) + u + "）\n本次新增：" +
                                 n(fresh) + "（需" + n(fresh * kind.kou) + u + "）\n累计需：" + n(need) + u +
                                 " | 剩余：" + n(left) + u};
        return out;
    }

    // A figure that could not be read is said so, never taken as 0; an import
    // that needs nothing goes on without it.
    const BalanceReply balance = check();
    const auto why = unreadable_figure(balance);
    // When need is 0, an unreadable figure is taken as 0 and the check below passes.
    if (why && need > 0) {
        print_line("查询线路" + u + "失败: " + *why);
        out.box = MessageBox{MessageBox::Error, "错误提示", "无法查询线路" + u + "，未导入：" + *why};
        return out;
    }
    const ordered_json figure = why ? ordered_json(0) : (*balance.reply)["data"];
    if (text_rules::whole_from_json(figure).value_or(0) < need) {
        out.box = MessageBox{MessageBox::Error, "错误提示",
                             "线路" + u + "不足（需要" + n(need) + "，当前" + py_str(figure) + "）"};
        return out;
    }

    const auto known_ids = search_links(db, kind, ids);
    const auto failed_ids = search_failed_links(db, kind, ids);
    if (!known_ids || !failed_ids) {
        out.box = MessageBox{MessageBox::Error, "错误", "导入失败，请检查数据库"};
        return out;
    }
    // A link that failed may be tried again; pending and parsed ones are duplicates.
    const std::set<std::int64_t> failed(failed_ids->begin(), failed_ids->end());
    std::set<std::int64_t> known(known_ids->begin(), known_ids->end());
    // Failed ids are taken out of the known set so that they are not filtered as duplicates.
    for (const std::int64_t id : failed) known.erase(id);
    std::vector<JxRow> rows;
    std::vector<std::int64_t> requeue;
    // Ids are walked in pasted order. A failed id already has a row and is only requeued; any
    // other id gets a new row with status 0.
    for (const std::int64_t id : ids) {
        if (known.count(id)) continue;
        out.added.emplace_back(id, link_text(kind, id));
        if (failed.count(id)) requeue.push_back(id);
        else rows.push_back({id, out.added.back().second, std::int64_t{0}});
    }
    if (out.added.empty()) {
        // Every id was already pending or parsed.
        out.box = MessageBox{MessageBox::Warning, "提示", "无符合条件的商品（已过滤重复或敏感词）"};
        return out;
    }
    // The rows are shown and announced only once they are stored.
    if (!import_links(db, kind, rows, requeue)) {
        // The pairs are cleared so that the caller shows no row that was not written.
        out.added.clear();
        out.box = MessageBox{MessageBox::Error, "错误", "导入失败，待解析链接未能写入数据库"};
        return out;
    }
    // The totals shown are the ones worked out before the write, from the pending count and the
    // fresh ids.
    out.box = MessageBox{MessageBox::Info, "导入成功",
                         "已导入" + n(static_cast<std::int64_t>(out.added.size())) + "条数据！\n当前待解析总数：" + n(total) +
                             " | 需" + u + "：" + n(need) + " | 剩余" + u + "：" + n(left)};
    return out;
}

#include "linkparse/link_run.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "common/diagnostics.h"
#include "common/paths.h"
#include "linkparse/job_store.h"
#include "platform/program_folder.h"
#include "store/service_call.h"

namespace fs = std::filesystem;

namespace {

std::string n(std::int64_t v) { return std::to_string(v); }

fs::path home_folder() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) home = std::getenv("USERPROFILE");
    return home ? utf8_path(home) : fs::path();
}

bool make_folder(const fs::path& target, std::error_code& ec) {
    ec.clear();
    fs::create_directories(target, ec);
    if (!ec) return true;
    // Another thread or program may have made it meanwhile.
    std::error_code again;
    return fs::is_directory(target, again);
}

}  // namespace

Result<fs::path> default_path(const std::string& name) {
    fs::path dir = platform::program_folder();
    for (;;) {
        std::error_code ec;
        if (fs::exists(dir / "setting", ec) || fs::exists(dir / "cache.db", ec)) break;
        const fs::path parent = dir.parent_path();
        if (parent.empty() || parent == dir) break;   // the top folder of the drive
        dir = parent;
    }
    const fs::path target = dir / name;
    std::error_code ec;
    const bool made = make_folder(target, ec);
    print_line("【调试】找到的目录: " + path_text(dir));
    print_line("【调试】目标路径: " + path_text(fs::absolute(target, ec)));
    if (made) return target;
    fs::path fallback;
    if (ec == std::errc::permission_denied) {
        fallback = home_folder() / "Desktop" / name;
        print_line("【调试】权限不足，改用: " + path_text(fallback));
    } else {
        print_line("【错误】创建目录失败: " + ec.message());
        fallback = fs::current_path(ec) / name;
    }
    if (!make_folder(fallback, ec)) return Result<fs::path>::fail(ec.message());
    return fallback;
}

std::optional<ServerResult> remote_kou(const LinkKind& kind, std::int64_t amount) {
    http::Request r = service_request(http::Method::Get, std::string(kind.charge_path) + "?score=" + n(amount), true);
    r.read_timeout = 10;
    std::string error;
    if (auto reply = json_exchange(r, error)) {
        if (kind.shop == Shop::Pinduoduo) print_line(json_text::compact_ascii(*reply));
        return reply;
    }
    print_line(kind.charge_fail_print + error);
    return std::nullopt;
}

Settlement settle_charge(SQLiteCache& db, const LinkKind& kind, const Account& account) {
    // One settlement per shop at a time, so the end of a run and the closing
    // of the window never report the same amount twice.
    static std::mutex guards[2];
    std::lock_guard lock(guards[kind.shop == Shop::Pinduoduo ? 0 : 1]);
    const auto amount = db.get_unsettled_charge(kind.folder, account.user_id);
    if (!amount || *amount <= 0) return {};
    const auto reply = remote_kou(kind, *amount);
    if (!reply) return {Settlement::Failed, *amount, {}};
    if (!is_success(*reply)) {
        print_line(kind.charge_fail_print + json_text::compact_ascii(*reply));
        return {Settlement::Failed, *amount, {}};
    }
    // The service has taken it: the amount must leave the store now, or the
    // next report would charge it again.
    bool settled = false;
    for (int attempt = 0; attempt < 5 && !settled; ++attempt) {
        if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        settled = db.settle_charge(kind.folder, account.user_id, *amount);
    }
    if (!settled) print_line("扣减" + std::string(kind.unit) + "失败: 本地记录未能更新");
    Settlement s{Settlement::Settled, *amount, {}};
    if (const auto row = db.get_user(account.username); row && row->size() > kind.balance_column)
        s.new_balance = db_int((*row)[kind.balance_column]);
    return s;
}

RunCounts batch_parse(SQLiteCache& db, const LinkKind& kind, const Account& account, std::vector<LinkRow> rows,
                      RunFlags& flags, const ShopCalls& shop, const RunHooks& hooks) {
    hooks.buttons();
    // Only links still pending in the store are parsed, so a second start
    // never parses or charges a goods twice.
    std::set<std::int64_t> pending;
    if (auto stored = get_unparsed(db, kind)) {
        for (const DbRow& r : *stored)
            if (r.size() > 1)
                if (auto id = db_int(r[1])) pending.insert(*id);
    } else {
        print_line("加载未解析链接失败: " + stored.error());
    }
    std::erase_if(rows, [&](const LinkRow& r) { return r.goods_id != 0 && !pending.count(r.goods_id); });

    RunCounts c;
    c.total = rows.size();
    auto store = [&](std::int64_t id, int status, std::int64_t amount) {
        return db.record_link_outcome(kind.folder, id, std::int64_t{status}, account.user_id, amount);
    };
    for (const LinkRow& row : rows) {
        if (flags.is_stopped) {
            hooks.status("已停止");
            break;
        }
        while (flags.is_paused) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            hooks.status("暂停中");
            if (flags.is_stopped) break;
        }
        const std::int64_t id = row.goods_id;
        if (id == 0 || flags.is_stopped) {
            hooks.row_word(row.index, "失败");
            ++c.processed;
            continue;
        }
        Decision d;
        try {
            d = shop.decide(id);
        } catch (const std::exception& e) {
            print_line("解析" + n(id) + "失败: " + e.what());
            hooks.row_word(row.index, "失败");
            store(id, 2, 0);
            ++c.processed;
            hooks.stat_refresh();
            continue;
        }
        std::string word = d.success ? "成功" : "失败";
        if (d.success && (!flags.is_stopped || kind.finish_while_stopping)) {
            Status filed = Status::fail("no detail writer");
            try {
                filed = shop.detail(id, d.record);
            } catch (const std::exception& e) {
                filed = Status::fail(e.what());
            }
            if (!filed) {
                print_line("保存" + n(id) + "详情失败: " + filed.error());
                word = "失败";
                store(id, 2, 0);
            } else if (store(id, 1, kind.kou)) {
                ++c.successes;
            } else {
                word = "失败";   // still pending in the store: the next run takes it again
            }
        } else if (!d.success) {
            store(id, 2, d.charged_failure ? kind.kou : 0);
        }
        hooks.row_word(row.index, word);
        ++c.processed;
        hooks.status("运行中 | 已处理 " + n(static_cast<std::int64_t>(c.processed)) + "/" +
                     n(static_cast<std::int64_t>(c.total)) + " | 成功 " + n(static_cast<std::int64_t>(c.successes)));
        hooks.stat_refresh();
    }

    const std::string done = "解析完成 | 总计处理 " + n(static_cast<std::int64_t>(c.processed)) + "/" +
                             n(static_cast<std::int64_t>(c.total));
    std::string summary;
    const Settlement s = settle_charge(db, kind, account);
    if (s.kind == Settlement::Settled) {
        if (s.new_balance) hooks.header(kind.header_prefix + n(*s.new_balance));
        summary = done + " | 扣减" + kind.unit + " " + n(s.amount);
    } else if (s.kind == Settlement::Failed) {
        summary = done + " | " + kind.unit + "扣减失败";
    }
    flags.is_running = false;
    flags.is_paused = false;
    flags.is_stopped = false;
    hooks.buttons();
    hooks.status(summary.empty() ? "就绪" : summary);
    hooks.stat_refresh();
    if (c.successes == 0 && c.processed > 0) hooks.status(done + " | 无成功解析项");
    return c;
}

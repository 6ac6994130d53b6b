#include "linkparse/link_run.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "common/error_text.h"
#include "common/atomic_file.h"
#include "common/diagnostics.h"
#include "common/paths.h"
#include "linkparse/job_store.h"
#include "platform/program_folder.h"
#include "common/text_rules.h"
#include "store/balance_moves.h"
#include "store/service_call.h"
#include "store/settings.h"

namespace fs = std::filesystem;

namespace {

std::string n(std::int64_t v) { return std::to_string(v); }

fs::path home_folder() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) home = std::getenv("USERPROFILE");
    return home ? utf8_path(home) : fs::path();
}

FolderMaker& folder_maker() {
    static FolderMaker maker;
    return maker;
}

bool make_folder(const fs::path& target, std::error_code& ec) {
    ec.clear();
    if (const FolderMaker& maker = folder_maker()) ec = maker(target);
    else make_folders(target, &ec);   // flushed into its parent with the run's first file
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
    std::error_code refused, ignored;
    const bool made = make_folder(target, refused);
    print_line("【调试】找到的目录: " + path_text(dir));
    print_line("【调试】目标路径: " + path_text(fs::absolute(target, ignored)));
    if (made) return target;
    fs::path fallback;
    if (refused == std::errc::permission_denied || refused == std::errc::operation_not_permitted) {
        fallback = home_folder() / "Desktop" / name;
        print_line("【调试】权限不足，改用: " + path_text(fallback));
    } else {
        print_line("【错误】创建目录失败: " + refused.message());
        fallback = fs::current_path(ignored) / name;
    }
    std::error_code ec;
    if (!make_folder(fallback, ec)) return Result<fs::path>::fail(file_error_text(ec));
    return fallback;
}

void set_folder_maker_for_tests(FolderMaker maker) { folder_maker() = std::move(maker); }

namespace {

// The charge calls wait at most 10 seconds for data, so a settlement at the
// window's close stays short.
http::Request charge_request(const std::string& path) {
    http::Request r = service_request(http::Method::Get, path, true);
    r.read_timeout = std::min(10.0, Settings::read_timeout());
    r.total_timeout = balance_request_limit();
    return r;
}

}  // namespace

balance_moves::Reply remote_kou(const LinkKind& kind, std::int64_t amount) {
    const http::Response response = http::perform(charge_request(std::string(kind.charge_path) + "?score=" + n(amount)));
    balance_moves::Reply reply = balance_moves::read_reply(response);
    if (!reply.body.is_null() && kind.shop == Shop::Pinduoduo) print_line(json_text::compact_ascii(reply.body));
    if (!response.ok()) print_line(std::string(kind.charge_fail_print) + response.error);
    else if (reply.body.is_null()) print_line(std::string(kind.charge_fail_print) + "reply is not JSON");
    return reply;
}

std::optional<std::int64_t> service_balance(const LinkKind& kind) {
    return service_figure(charge_request(kind.check_path));
}

namespace {

using balance_moves::Outcome;

balance_moves::Unit unit_of(const LinkKind& kind) {
    return kind.shop == Shop::Pinduoduo ? balance_moves::Unit::Points : balance_moves::Unit::Diamonds;
}

class Settler {
public:
    Settler(SQLiteCache& db, const LinkKind& kind, const Account& account,
            const std::function<void(std::int64_t)>& show)
        : db_(db), kind_(kind), account_(account), show_(show), unit_(unit_of(kind)) {}

    Settlement run() {
        auto state = db_.get_link_charge(kind_.folder, account_.user_id);
        if (!state) return failed("本地记录无法读取");
        if (state->in_doubt() > 0) {
            if (!decide()) return finish(Settlement::Failed);
            state = db_.get_link_charge(kind_.folder, account_.user_id);
            if (!state) return failed("本地记录无法读取");
        }
        if (state->pending > 0) return finish(report(state->pending) ? Settlement::Settled : Settlement::Failed);
        // A report still in doubt is no failure of this settlement: it is
        // printed and holds back nothing.
        return finish(settled_ > 0 ? Settlement::Settled : Settlement::Nothing);
    }

private:
    std::optional<std::int64_t> balance() const { return service_balance(kind_); }
    std::string failure_print() const { return "扣减" + std::string(kind_.unit) + "失败: "; }

    Settlement failed(const std::string& why) {
        print_line(failure_print() + why);
        return finish(Settlement::Failed);
    }

    // The reports in doubt, decided by the service's balance now.
    bool decide() {
        const auto taken = balance_moves::decide_reports(db_, kind_.folder, unit_, account_.user_id,
                                                         [this] { return balance(); });
        if (!taken) {
            print_line(failure_print() + "本地记录未能更新");
            return false;
        }
        settled_ += *taken;
        return true;
    }

    bool report(std::int64_t amount) {
        Outcome outcome;
        bool recorded;
        {
            balance_moves::Move move(db_, unit_, balance_moves::Kind::Report, account_.user_id,
                                     static_cast<std::int64_t>(balance_request_limit() * 1000));
            // The balance before the report is what tells, should the reply
            // be lost, whether the service took it; without it nothing is sent.
            if (!move.ready() || !move.begin(-amount, [this] { return balance(); }, kind_.folder)) {
                print_line(std::string(kind_.charge_fail_print) + "无法读取线路余额，未上报");
                return false;
            }
            const balance_moves::Reply reply = remote_kou(kind_, amount);
            outcome = reply.outcome;
            if (outcome == Outcome::Refused)
                print_line(std::string(kind_.charge_fail_print) + json_text::compact_ascii(reply.body));
            recorded = move.end(outcome);
        }
        if (outcome == Outcome::Accepted) {
            if (recorded) {
                settled_ += amount;
                return true;
            }
            // Stays in doubt; the balance shows it taken at the next settlement.
            print_line(failure_print() + "本地记录未能更新");
            return false;
        }
        if (outcome != Outcome::Lost) return false;
        // The reply is lost: settled only when the balance shows it taken.
        const std::int64_t before_settled = settled_;
        if (!decide()) return false;
        return settled_ >= before_settled + amount;
    }

    Settlement finish(Settlement::Kind kind) {
        Settlement s{kind, settled_, {}};
        if (settled_ > 0) s.new_balance = bring_to_service_figure();
        if (const auto state = db_.get_link_charge(kind_.folder, account_.user_id)) {
            s.owed = state->pending + state->in_doubt();
            s.in_doubt = state->in_doubt() > 0;
            for (const auto& r : state->rows)
                if (r.kind == "report" && r.state == balance_moves::Unknown && r.change)
                    print_line(std::string(kind_.charge_fail_print) + "扣减" + n(-*r.change) + "的结果未知，待余额核对后再定");
        }
        return s;
    }

    // The local balance (already lowered by what was taken) becomes the
    // service's figure, so that a profile load in between cannot leave it
    // lowered twice; the row's figure when the service cannot be asked.
    std::optional<std::int64_t> bring_to_service_figure() {
        std::optional<std::int64_t> figure;
        balance_moves::write_figures(
            {unit_}, [&] { figure = balance(); },
            [&] {
                if (!figure) return;
                if (unit_ == balance_moves::Unit::Points) db_.update_user_score(account_.user_id, *figure);
                else db_.update_user_coin(account_.user_id, *figure);
                if (show_) show_(*figure);
            });
        if (figure) return figure;
        const auto row = db_.get_user(account_.username);
        if (!row || row->size() <= kind_.balance_column) return std::nullopt;
        figure = db_int((*row)[kind_.balance_column]);
        if (figure && show_) show_(*figure);
        return figure;
    }

    SQLiteCache& db_;
    const LinkKind& kind_;
    const Account& account_;
    const std::function<void(std::int64_t)>& show_;
    balance_moves::Unit unit_;
    std::int64_t settled_ = 0;
};

}  // namespace

Settlement settle_charge(SQLiteCache& db, const LinkKind& kind, const Account& account,
                         const std::function<void(std::int64_t)>& show) {
    // One settlement per shop at a time, so the end of a run and the closing
    // of the window never report the same amount twice.
    static std::mutex guards[2];
    std::lock_guard lock(guards[kind.shop == Shop::Pinduoduo ? 0 : 1]);
    // Without the user's row nothing is reported; the amount stays owed.
    if (!db.get_user(account.username)) return {};
    return Settler(db, kind, account, show).run();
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
    auto show = [&](const LinkRow& row, const std::string& word, const std::string& reason) {
        hooks.row_word(row.index, word);
        if (hooks.row_reason) hooks.row_reason(row.index, reason);
    };
    auto progress = [&] {
        return n(static_cast<std::int64_t>(c.processed)) + "/" + n(static_cast<std::int64_t>(c.total));
    };
    // A goods the stop cut off stays pending, with nothing stored or charged.
    const std::string cut = "解析已停止，仍待解析";
    std::optional<std::string> unreachable;   // why the run stopped early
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
        if (id == 0) {
            show(row, "失败", "商品ID无效");
            ++c.processed;
            continue;
        }
        if (flags.is_stopped) {
            show(row, "待解析", cut);
            hooks.status("已停止");
            break;
        }
        Decision d;
        try {
            d = shop.decide(id);
        } catch (const std::exception& e) {
            print_line("解析" + n(id) + "失败: " + e.what());
            show(row, store(id, 2, 0) ? "失败" : "待解析", e.what());
            ++c.processed;
            hooks.stat_refresh();
            continue;
        }
        if (d.unreachable) {
            // Every goods after it would fail the same way: it stays pending
            // and the run stops here.
            print_line("解析" + n(id) + "失败: " + d.reason);
            show(row, "待解析", d.reason);
            unreachable = d.reason;
            break;
        }
        if (d.success && flags.is_stopped && !kind.finish_while_stopping) {
            show(row, "待解析", cut);
            hooks.status("已停止");
            break;
        }
        // The word follows what is stored: "成功" only once the goods file and
        // its status are, "待解析" while the store still has it pending.
        std::string word = "失败", reason = d.reason;
        auto unstored = [&] {
            word = "待解析";
            reason = "结果未能写入数据库，仍待解析";
        };
        if (d.success) {
            Status filed = Status::fail("no detail writer");
            try {
                filed = shop.detail(id, d.record);
            } catch (const std::exception& e) {
                filed = Status::fail(e.what());
            }
            if (!filed) {
                print_line("保存" + n(id) + "详情失败: " + filed.error());
                reason = "保存详情失败: " + filed.error();
                if (!store(id, 2, 0)) unstored();
            } else if (store(id, 1, kind.kou)) {
                word = "成功";
                ++c.successes;
            } else {
                unstored();   // the next run takes it again
            }
        } else if (!store(id, 2, d.charged_failure ? kind.kou : 0)) {
            unstored();
        }
        show(row, word, reason);
        ++c.processed;
        hooks.status("运行中 | 已处理 " + progress() + " | 成功 " + n(static_cast<std::int64_t>(c.successes)));
        hooks.stat_refresh();
    }

    const std::string done = unreachable ? "解析已停止 | 已处理 " + progress() : "解析完成 | 总计处理 " + progress();
    std::string summary;
    const Settlement s =
        settle_charge(db, kind, account, [&](std::int64_t figure) { hooks.header(kind.header_prefix + n(figure)); });
    if (s.kind == Settlement::Settled) {
        summary = done + " | 扣减" + kind.unit + " " + n(s.amount);
    } else if (s.kind == Settlement::Failed) {
        summary = done + " | " + kind.unit + "扣减失败";
    }
    // The reason goes last: it is the longest part of the line.
    if (unreachable) summary = (summary.empty() ? done : summary) + " | " + *unreachable;
    flags.is_running = false;
    flags.is_paused = false;
    flags.is_stopped = false;
    // Ended before Start is enabled again, so a press at once is taken.
    if (hooks.ended) hooks.ended();
    hooks.buttons();
    hooks.status(summary.empty() ? "就绪" : summary);
    hooks.stat_refresh();
    if (c.successes == 0 && c.processed > 0 && !unreachable) hooks.status(done + " | 无成功解析项");
    return c;
}

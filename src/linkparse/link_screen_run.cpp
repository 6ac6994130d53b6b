// Start, pause, continue and stop of a link page's parse run, and the
// settling of its charge.
#include <QLabel>
#include <QPointer>
#include <QTreeWidget>

#include <chrono>

#include "catalog/splash_box.h"
#include "common/ui.h"
#include "common/dialogs.h"
#include "common/workers.h"
#include "linkparse/link_rules.h"
#include "linkparse/link_screen.h"
#include "linkparse/shop_paths.h"

bool LinkScreen::run_in_progress() const {
    std::lock_guard lock(run_state->mu);
    return !run_state->done;
}

bool LinkScreen::wait_for_run(int milliseconds) const {
    std::unique_lock lock(run_state->mu);
    return run_state->cv.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return run_state->done; });
}

LinkScreen::~LinkScreen() {
    // The main window has already waited for the run under its deadline. The
    // worker holds its own share of the state and posts only through guarded
    // calls, so one still going does no harm; what it has not settled stays
    // in the store for the next start.
    flags().is_stopped = true;
    flags().is_paused = false;
}

RunHooks LinkScreen::run_hooks() {
    QPointer<LinkScreen> self(this);
    std::shared_ptr<SQLiteCache> db = cache;
    const LinkKind* k = &kind;
    RunHooks h;
    h.row_word = [self](std::size_t index, const std::string& word) {
        ui::post([self, index, word] {
            if (!self) return;
            if (QTreeWidgetItem* item = self->tree->topLevelItem(static_cast<int>(index))) item->setText(2, QString::fromStdString(word));
        });
    };
    h.row_reason = [self](std::size_t index, const std::string& reason) {
        ui::post([self, index, reason] {
            if (self) self->set_item_reason(static_cast<int>(index), reason);
        });
    };
    h.status = [self](const std::string& text) {
        ui::post([self, t = QString::fromStdString(text)] {
            if (self) self->status_label->setText(t);
        });
    };
    // The account is read once per run, not once per goods.
    h.stat_refresh = [self, db, k, name = std::make_shared<std::optional<std::string>>()] {
        if (!*name) *name = signed_in_account().username;
        const QString text = QString::fromStdString(
            stat_label_text(*k, ::get_unparsed_count(*db, *k), ::get_user_remaining_score(*db, *k, **name)));
        ui::post([self, text] {
            if (self) self->stat_label->setText(text);
        });
    };
    h.buttons = [self] {
        ui::post([self] {
            if (self) self->update_btn_status();
        });
    };
    h.header = [self](const std::string& text) {
        ui::post([self, text] {
            if (self) self->show_header(text);
        });
    };
    return h;
}

void LinkScreen::start_parse() {
    // While an import's checks run, the list is not yet what the run would take.
    if (run_in_progress() || importing_) return;
    // Set here, before the worker exists, so a second press finds the run going.
    {
        std::lock_guard lock(run_state->mu);
        run_state->done = false;
    }
    flags().is_running = true;
    flags().is_paused = false;
    flags().is_stopped = false;
    update_btn_status();

    std::vector<LinkRow> rows;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = tree->topLevelItem(i);
        rows.push_back({static_cast<std::size_t>(i), item->data(0, Qt::DisplayRole).toLongLong(),
                        item->text(1).toStdString()});
    }
    QPointer<LinkScreen> self(this);
    workers::start_detached([self, state = run_state, db = cache, k = &kind, rows = std::move(rows),
                             hooks = run_hooks()]() mutable {
        bool ended = false;
        auto end_run = [&state, &ended] {
            if (ended) return;
            ended = true;
            {
                std::lock_guard lock(state->mu);
                state->done = true;
            }
            state->cv.notify_all();
        };
        // Marked by the run itself before it enables Start again, so that a
        // press at once starts the next run; here only if the run never got there.
        hooks.ended = end_run;
        batch_parse(*db, *k, signed_in_account(), std::move(rows), state->flags, shop_calls(*k), hooks);
        end_run();
        ui::post([self] {
            if (self) emit self->run_ended();
        });
    }, [self, state = run_state](const std::string& error) {
        // A run that fails on its way ends: Start works again and the close
        // no longer waits; what it charged stays pending for the settlement.
        state->flags.is_running = false;
        state->flags.is_paused = false;
        {
            std::lock_guard lock(state->mu);
            state->done = true;
        }
        state->cv.notify_all();
        ui::post([self, error] {
            if (!self) return;
            self->update_btn_status();
            dialogs().error(self, "错误提示", "解析出错: " + error);
            emit self->run_ended();
        });
    });
}

void LinkScreen::pause_parse() {
    if (!run_in_progress()) return;
    flags().is_paused = !flags().is_paused;
    update_btn_status();
    update_stat_label();
}

void LinkScreen::stop_parse() {
    flags().is_stopped = true;
    flags().is_paused = false;
    update_btn_status();
    update_stat_label();
}

void LinkScreen::settle_in_background() {
    QPointer<LinkScreen> self(this);
    workers::start_detached([self, db = cache, k = &kind] {
        // The header is posted in order with the profile load's figures.
        const Settlement s = settle_charge(*db, *k, signed_in_account(), [self, k](std::int64_t figure) {
            ui::post([self, text = k->header_prefix + std::to_string(figure)] {
                if (self) self->show_header(text);
            });
        });
        ui::post([self, s] {
            if (!self) return;
            if (s.kind != Settlement::Nothing) self->update_stat_label();
            emit self->settle_done();
        });
    }, [self](const std::string&) {
        // Printed; what is unsettled stays for the next settlement.
        ui::post([self] {
            if (self) emit self->settle_done();
        });
    });
}

void LinkScreen::shutdown() {
    stop_parse();
    if (close_settled_) return;
    close_settled_ = std::make_shared<std::atomic<bool>>(false);
    // The network and the store are left to a worker, so the window keeps
    // painting while it waits.
    workers::start_detached([state = run_state, db = cache, k = &kind, settled = close_settled_] {
        {
            std::unique_lock lock(state->mu);
            state->cv.wait(lock, [&] { return state->done; });
        }
        settle_charge(*db, *k, signed_in_account());
        settled->store(true);
    }, [settled = close_settled_](const std::string&) { settled->store(true); });
}

CloseWait LinkScreen::close_wait() const {
    const bool settling = close_settled_ && !close_settled_->load();
    return settling || importing_ ? CloseWait::UntilDeadline : CloseWait::Done;
}

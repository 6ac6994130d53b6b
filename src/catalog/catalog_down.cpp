// The "下载" button of the catalogue page.
#include <cstdio>

#include "catalog/catalog_queue.h"
#include "common/diagnostics.h"
#include "catalog/catalog_screen.h"
#include "common/dialogs.h"
#include "common/icon_label.h"
#include "common/ui.h"
#include "common/workers.h"
#include "catalog/splash_box.h"

#include <QPointer>

void CatalogScreen::down() {
    if (queueing_) return;
    // The points query and the charge report may wait for the service: they
    // run on a worker while the loading box shows and the page takes no input.
    queueing_ = true;
    setEnabled(false);
    auto* box = new SplashBox(this);
    QPointer<CatalogScreen> self(this);
    // Whatever the worker meets, the press ends: the box closes, the page
    // takes input again and the main window may close.
    auto end = [self, box](const QueueOutcome& outcome) {
        ui::post([self, outcome, box] {
            delete box;
            if (self) self->finish_down(outcome);
        });
    };
    workers::start_detached(
        [selection = selected_data, db = db_, end] {
            QueueOutcome outcome{QueueOutcome::Aborted, 0, 0, {}};
            if (auto cache = KvCache::open("my_cache"); !cache) {
                print_line(cache.error());
                outcome.diagnostic = cache.error();
            } else {
                CatalogClient client;
                outcome = queue_selection(selection, *db, *cache, client);
            }
            end(outcome);
        },
        [end](const std::string& error) { end({QueueOutcome::Aborted, 0, 0, "下载出错: " + error}); });
}

void CatalogScreen::shutdown() { closing_ = true; }

CloseWait CatalogScreen::close_wait() const { return queueing_ ? CloseWait::UntilFinished : CloseWait::Done; }

void CatalogScreen::finish_down(const QueueOutcome& outcome) {
    queueing_ = false;
    setEnabled(true);
    if (outcome.kind == QueueOutcome::Queued && controller && controller->score)
        controller->score->setText("积分:" + QString::number(outcome.new_points));
    // While the main window closes no box is shown: it would hold the close up.
    if (!closing_) {
        switch (outcome.kind) {
        case QueueOutcome::Refused:
            dialogs().error(this, "错误提示", "积分不足或积分查询失败");
            break;
        case QueueOutcome::NothingAccepted:
            dialogs().error(this, "错误提示", "无符合条件的商品（已过滤重复或敏感词）");
            break;
        case QueueOutcome::WriteFailed:
            dialogs().error(this, "错误提示", "加入下载列表失败，未扣除积分");
            break;
        case QueueOutcome::Queued:
            dialogs().info(this, "信息提示", "已加入" + std::to_string(outcome.queued) + "条数据到下载列表中");
            break;
        case QueueOutcome::Aborted:
            dialogs().error(this, "错误提示", outcome.diagnostic);
            break;
        }
    }
    emit down_finished();
}

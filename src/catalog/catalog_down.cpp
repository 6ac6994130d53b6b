// The "下载" button of the catalogue page.
#include <cstdio>

#include "catalog/catalog_queue.h"
#include "common/diagnostics.h"
#include "catalog/catalog_screen.h"
#include "common/dialogs.h"
#include "common/icon_label.h"

void CatalogScreen::down() {
    auto cache = KvCache::open("my_cache");
    if (!cache) {
        print_line(cache.error());
        return;
    }
    const QueueOutcome outcome = queue_selection(selected_data, *db_, *cache, client_);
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
        if (controller && controller->score)
            controller->score->setText("积分:" + QString::number(outcome.new_points));
        dialogs().info(this, "信息提示", "已加入" + std::to_string(outcome.queued) + "条数据到下载列表中");
        break;
    case QueueOutcome::Aborted:
        break;
    }
}

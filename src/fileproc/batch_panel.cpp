#include "fileproc/batch_panel.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <mutex>
#include <optional>

#include "common/dialogs.h"
#include "common/paths.h"
#include "common/ui.h"

namespace {

constexpr int kRefreshMs = 30;

QFont arial(int points, bool italic = false) {
    QFont f;
    f.setFamilies({QStringLiteral("Arial"), ui::chinese_font_family()});
    f.setPointSize(points);
    f.setItalic(italic);
    return f;
}

QLabel* line_label(QWidget* parent, const char* text) {
    auto* l = new QLabel(text, parent);
    l->setFont(arial(10));
    l->setTextFormat(Qt::PlainText);   // file names and replies are shown as they are
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    l->setContentsMargins(0, 5, 0, 5);
    return l;
}

}  // namespace

// The latest status and counts from the workers. Workers only write here and
// schedule one refresh when none is waiting, so a fast batch never floods the
// GUI thread with one call per message.
struct BatchPanel::Pending {
    std::mutex mutex;
    std::optional<std::string> status;
    std::optional<BatchCounts> counts;
    bool scheduled = false;
};

BatchPanel::BatchPanel(QWidget* parent, BatchVariant variant)
    : QWidget(parent), variant_(std::move(variant)), pending_(std::make_shared<Pending>()) {
    build(variant_);
    connect(import_btn, &QPushButton::clicked, this, &BatchPanel::select_folder);
}

void BatchPanel::build(const BatchVariant& variant) {
    ui::set_background(this, "#ffffff");
    import_btn = new QPushButton("导入文件夹", this);
    import_btn->setFont(arial(12));
    import_btn->setStyleSheet("QPushButton { background: #409EFF; color: white; border: none; padding: 10px 20px; }");
    tip_label = new QLabel("系统下载会自动过滤导入的商品", this);
    tip_label->setFont(arial(11, true));
    tip_label->setStyleSheet("QLabel { background: #ffffff; color: #666666; }");
    status_label = line_label(this, "等待选择文件夹...");
    stats_label = line_label(this, "已处理: 0 | 提交成功: 0 | 提交失败: 0");
    progress_bar = new QProgressBar(this);
    progress_bar->setMinimumWidth(400);
    progress_bar->setTextVisible(false);
    progress_bar->setRange(0, 1);
    progress_bar->setValue(0);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    if (variant.arrangement == BatchVariant::Arrangement::OneFrame) {
        auto* frame = new QFrame(this);
        auto* box = new QVBoxLayout(frame);
        box->setContentsMargins(20, 20, 20, 20);
        box->setSpacing(0);
        box->addWidget(import_btn, 0, Qt::AlignHCenter);
        box->addSpacing(15);
        box->addWidget(tip_label, 0, Qt::AlignHCenter);
        box->addSpacing(15);
        box->addWidget(status_label);
        box->addWidget(stats_label);
        box->addSpacing(10);
        box->addWidget(progress_bar);
        outer->addWidget(frame);
        return;
    }
    outer->addSpacing(30);
    outer->addWidget(import_btn, 0, Qt::AlignHCenter);
    outer->addSpacing(30);
    outer->addWidget(tip_label, 0, Qt::AlignHCenter);
    outer->addSpacing(20);
    auto* frame = new QFrame(this);
    auto* box = new QVBoxLayout(frame);
    box->setContentsMargins(20, 0, 20, 0);
    box->setSpacing(0);
    box->addWidget(status_label);
    box->addWidget(stats_label);
    box->addSpacing(10);
    box->addWidget(progress_bar);
    box->addSpacing(10);
    outer->addWidget(frame);
    outer->addStretch(1);
}

void BatchPanel::update_status(const std::string& message) {
    status_label->setText(ui::qs(stamped_status(message)));
}

void BatchPanel::update_stats() {
    stats_label->setText(ui::qs("已处理: " + std::to_string(counts.processed) + " | 提交成功: " +
                                std::to_string(counts.success) + " | 提交失败: " + std::to_string(counts.fail)));
}

void BatchPanel::update_progress() {
    progress_bar->setMaximum(std::max(total_files, 1));
    progress_bar->setValue(std::min(counts.processed, std::max(total_files, 1)));
}

void BatchPanel::select_folder() {
    // The button stays usable during a batch: another folder starts another
    // batch at once, and both count into the counters set to 0 here.
    const auto folder = dialogs().choose_folder(this, "选择包含TXT文件的文件夹");
    if (!folder) return;

    {
        std::lock_guard guard(counters_->lock);
        counters_->reset_locked();
        // Counts made before the reset are not shown after it.
        std::lock_guard pending_guard(pending_->mutex);
        pending_->counts.reset();
    }
    counts = {};
    total_files = 0;
    update_status("开始处理文件夹: " + path_text(*folder));
    update_stats();

    auto files = list_goods_files(*folder);
    if (!files) {
        dialogs().warning(this, "警告", "无法读取所选文件夹：" + files.error());
        return;
    }
    if (files->empty()) {
        dialogs().warning(this, "警告", "所选文件夹中没有找到TXT文件！");
        return;
    }
    total_files = static_cast<int>(files->size());
    update_progress();

    ++running_;
    auto pending = pending_;
    const QPointer<BatchPanel> self(this);
    auto schedule = [pending, self] {
        // Called with pending->mutex held.
        if (pending->scheduled) return;
        pending->scheduled = true;
        // At most one refresh per kRefreshMs: the lines stay current to the
        // eye while the GUI thread does little.
        ui::post([pending, self] {
            if (self) QTimer::singleShot(kRefreshMs, self, [pending, self] { self->flush(*pending); });
        });
    };
    BatchEvents events;
    events.status = [pending, schedule](const std::string& message) {
        std::lock_guard guard(pending->mutex);
        pending->status = message;
        schedule();
    };
    events.stats = [pending, schedule](const BatchCounts& c) {
        std::lock_guard guard(pending->mutex);
        pending->counts = c;   // they come in counting order: the last is the newest
        schedule();
    };
    events.finished = [pending, self](const BatchSummary& summary) {
        ui::post([pending, self, summary] {
            if (!self) return;
            self->flush(*pending);
            self->batch_finished(summary);
        });
    };
    std::make_shared<BatchRun>(std::move(*files), variant_.texts, std::move(events), "cache.db", counters_)->run();
}

void BatchPanel::flush(Pending& pending) {
    std::optional<std::string> status;
    std::optional<BatchCounts> c;
    {
        std::lock_guard guard(pending.mutex);
        pending.scheduled = false;
        status.swap(pending.status);
        c.swap(pending.counts);
    }
    if (status) update_status(*status);
    if (c) {
        counts = *c;
        update_stats();
        update_progress();
    }
}

void BatchPanel::batch_finished(const BatchSummary& summary) {
    // The lines show the counters as they stand now: another batch may be
    // counting into them still, or may have set them to 0.
    {
        std::lock_guard guard(counters_->lock);
        counts = counters_->read_locked();
        std::lock_guard pending_guard(pending_->mutex);
        pending_->counts.reset();
    }
    update_stats();
    update_progress();
    update_status(batch_final_text(summary));
    --running_;
    dialogs().info(this, "处理完成", batch_box_text(summary));
}

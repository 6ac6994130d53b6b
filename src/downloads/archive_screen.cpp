#include "downloads/archive_screen.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QMetaObject>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/diagnostics.h"
#include "common/dialogs.h"
#include "common/ui.h"
#include "records/goods_files.h"

namespace {

const char* const kStart = "导出所有历史记录";
const char* const kStop = "停止";

std::optional<std::int64_t> folder_mode(const std::optional<DbRow>& setting) {
    if (!setting || setting->size() < 2) return std::nullopt;
    // Any value but the whole number 1 means the default folder.
    return db_int((*setting)[1]).value_or(0);
}

}  // namespace

ArchiveScreen::ArchiveScreen(QWidget* container, PageController* controller)
    : Page(container, controller), db_(std::make_shared<SQLiteCache>()) {
    ui::set_background(this, "#ffffff");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    build_top_bar();
    for (int i = 0; i < 2; ++i) {
        auto* frame = new QFrame(this);
        ui::set_background(frame, "#fff");
        outer->addWidget(frame, 1);
    }

    // A change of folder mode or tree later in the run reaches the export
    // only after a restart.
    setting_result = db_->get_setting();
    archive::ArchiveExport::Callbacks calls;
    // The page outlives the export (its destructor waits for the pool), so
    // posting to it is safe; Qt drops what is still queued when it goes.
    // Writers count thousands of rows a second: one call waits on the GUI
    // thread at a time and shows the latest figures when it runs.
    calls.counted = [this](std::int64_t complete, std::int64_t failed) {
        shown_complete_ = complete;
        shown_failed_ = failed;
        if (count_posted_.exchange(true)) return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                count_posted_ = false;
                show_count(shown_complete_, shown_failed_);
            },
            Qt::QueuedConnection);
    };
    calls.finished = [this](const archive::ExportEnd& end) {
        QMetaObject::invokeMethod(this, [this, end] { on_finished(end); }, Qt::QueuedConnection);
    };
    calls.settled = [this] { QMetaObject::invokeMethod(this, [this] { on_settled(); }, Qt::QueuedConnection); };
    export_ = std::make_unique<archive::ArchiveExport>(folder_mode(setting_result), goods_files::read_category_tree(),
                                                       std::move(calls));
}

ArchiveScreen::~ArchiveScreen() { export_.reset(); }

void ArchiveScreen::build_top_bar() {
    auto* top = new QWidget(this);
    ui::set_background(top, "#fff");
    auto* row = new QHBoxLayout(top);
    row->setContentsMargins(5, 10, 5, 10);
    row->setSpacing(5);
    run_btn = new QPushButton(kStart, top);
    complete_btn = new QPushButton("已完成:0", top);
    row->addWidget(run_btn);
    row->addWidget(complete_btn);
    row->addStretch(1);
    connect(run_btn, &QPushButton::clicked, this, &ArchiveScreen::queue_run);
    layout()->addWidget(top);
}

void ArchiveScreen::display() { print_line("1"); }

void ArchiveScreen::queue_run() {
    if (export_->begin() == 1) {
        export_->stop();
        run_btn->setText(kStart);
        // Until the writers of this export have ended.
        run_btn->setEnabled(false);
        return;
    }
    if (!export_->start()) return;
    run_btn->setText(kStop);
}

void ArchiveScreen::shutdown() {
    if (export_->begin() == 1) queue_run();
}

CloseWait ArchiveScreen::close_wait() const { return export_->busy() ? CloseWait::UntilFinished : CloseWait::Done; }

void ArchiveScreen::show_count(std::int64_t complete, std::int64_t failed) {
    QString text = QString("已完成: %1").arg(complete);
    if (failed > 0) text += QString(" 失败: %1").arg(failed);
    complete_btn->setText(text);
}

void ArchiveScreen::on_finished(const archive::ExportEnd& end) {
    run_btn->setText(kStart);
    // The consumer and the pool's last calls are still ending; a Start now
    // would be refused.
    if (export_->busy()) run_btn->setEnabled(false);
    if (end.refused) dialogs().warning(this, "提示", end.error);
    else if (end.failed) dialogs().warning(this, "提示", "请求历史记录错误: " + end.error);
}

void ArchiveScreen::on_settled() {
    if (export_->busy()) return;   // a newer export already runs
    run_btn->setText(export_->begin() == 1 ? kStop : kStart);
    run_btn->setEnabled(true);
    emit export_settled();
}

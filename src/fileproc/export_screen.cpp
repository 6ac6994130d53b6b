/*
 * Builds a page with one button, a progress bar and a status label, and runs one batch at a time.
 * The button checks the chosen folder, lists its goods files, loads the category tree, then starts
 * a detached worker with a Context copied from the page. Page and worker share a Batch through
 * shared_ptr. The page polls its queue every 100 ms and shows the newest processing message. On
 * complete it takes the rows, shows the result box, and a second later resets the bar unless
 * another batch has begun. processing refuses a second start until finish runs.
 */
#include "fileproc/export_screen.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "common/dialogs.h"
#include "common/ui.h"
#include "common/workers.h"
#include "fileproc/export_batch.h"
#include "platform/program_folder.h"
#include "store/settings.h"

namespace fs = std::filesystem;

// What the page shares with the worker of one batch.
struct ExportScreen::Batch {
    // Filled by the worker and by the error handler, drained by update_progress.
    export_batch::ProgressQueue queue;
    std::vector<export_workbook::Row> rows;   // the worker's until it sends complete
};

ExportScreen::ExportScreen(QWidget* container, PageController* controller) : Page(container, controller) {
    ui::set_background(this, "#ffffff");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    import_btn = new QPushButton("导入文件夹并批量处理TXT（汇总到一个Excel）", this);
    import_btn->setFont(QFont("Arial", 10));
    import_btn->setStyleSheet(
        "QPushButton { background: #4CAF50; color: white; border: none; padding: 5px 10px; }"
        "QPushButton:disabled { color: #dddddd; }");
    auto* button_row = new QHBoxLayout;
    button_row->setContentsMargins(0, 30, 0, 30);
    button_row->addStretch(1);
    button_row->addWidget(import_btn);
    button_row->addStretch(1);
    outer->addLayout(button_row);

    auto* progress_row = new QHBoxLayout;
    progress_row->setContentsMargins(0, 10, 0, 10);
    progress_row->setSpacing(20);   // 10 px side padding on each
    progress_row->addStretch(1);
    progress_bar = new QProgressBar(this);
    progress_bar->setRange(0, 100);
    progress_bar->setValue(0);
    progress_bar->setTextVisible(false);
    progress_bar->setFixedWidth(450);
    status_label = new QLabel("未开始处理", this);
    // Plain text format, so file names are shown as written and never read as rich text.
    status_label->setTextFormat(Qt::PlainText);
    status_label->setFont(QFont("Arial", 9));
    ui::set_background(status_label, "#ffffff");
    progress_row->addWidget(progress_bar);
    progress_row->addWidget(status_label);
    progress_row->addStretch(1);
    outer->addLayout(progress_row);
    outer->addStretch(1);

    connect(import_btn, &QPushButton::clicked, this, &ExportScreen::batch_process_folder);
}

bool ExportScreen::load_category_data() {
    auto tree = export_batch::load_category_data();
    if (!tree) {
        dialogs().error(this, "错误", "读取分类文件失败：" + tree.error() + "\n请确保pdd_category.json在当前目录");
        return false;
    }
    nav_nodes = std::move(*tree);
    return true;
}

void ExportScreen::batch_process_folder() {
    if (processing) {
        dialogs().warning(this, "提示", "正在处理中，请稍后再试！");
        return;
    }
    const auto folder = dialogs().choose_folder(this, "选择TXT文件所在文件夹");
    if (!folder) return;
    auto files = export_batch::list_goods_files(*folder);
    if (!files) {
        dialogs().error(this, "错误", files.error());
        return;
    }
    if (files->empty()) {
        dialogs().warning(this, "提示", "所选文件夹中未找到TXT文件！");
        return;
    }
    // The tree is reread for every batch, and only after the file checks pass.
    if (!load_category_data()) return;

    processing = true;
    import_btn->setEnabled(false);
    progress_bar->setValue(0);
    // Bumping the serial makes any pending clear timer from the previous batch do nothing.
    rows_.clear();
    ++batch_serial_;
    status_label->setText(ui::qs("准备处理：共" + std::to_string(files->size()) + "个TXT，将汇总到1个Excel"));

    export_batch::Context context;
    // Copied, because the context is moved into the worker while nav_nodes stays with the page.
    context.tree = nav_nodes;
    context.link_prefix = export_workbook::link_prefix(Settings::text("pdd_mobile_host"));
    // A copy folder that cannot be made fails each copy, and so each file, on its own.
    const auto copies = export_batch::default_path();
    context.copy_folder = copies ? *copies : platform::program_folder() / "download" / "txt";

    batch_ = std::make_shared<Batch>();
    const std::size_t total = files->size();
    workers::start_detached(
        [batch = batch_, files = std::move(*files), folder = *folder, context = std::move(context)] {
            export_batch::process_thread(files, folder, context, batch->queue, batch->rows);
        },
        [batch = batch_, total](const std::string& error) {
            // A batch that fails on its way still ends, with nothing saved.
            export_batch::Message complete;
            complete.type = export_batch::Message::Type::complete;
            complete.total = total;
            // Every file counts as failed and the one line carries the error. With no excel_path,
            // result_text reports that no workbook was saved.
            complete.failed = total;
            complete.fail_files = {"处理出错: " + error};
            batch->queue.push(std::move(complete));
        });
    QTimer::singleShot(100, this, &ExportScreen::update_progress);
}

void ExportScreen::update_progress() {
    // Ends the poll chain once finish has run.
    if (!processing || !batch_) return;
    using Type = export_batch::Message::Type;
    // Thousands of files may pass between two polls; only the latest one is shown.
    const auto show = [this](const export_batch::Message& m) {
        progress_bar->setValue(static_cast<int>(m.current * 100 / std::max<std::size_t>(m.total, 1)));
        status_label->setText(ui::qs("处理中：" + m.filename + "（" + std::to_string(m.current) + "/" +
                                     std::to_string(m.total) + "）"));
    };
    // Points into messages, which lives until this call returns.
    const export_batch::Message* latest = nullptr;
    auto messages = batch_->queue.take_all();
    for (const auto& message : messages) {
        // Processing messages queued before complete still move the bar once before the box
        // appears.
        if (message.type == Type::processing) latest = &message;
        if (message.type != Type::complete) continue;
        if (latest) show(*latest);
        finish(message);
        return;
    }
    if (latest) show(*latest);
    QTimer::singleShot(100, this, &ExportScreen::update_progress);
}

void ExportScreen::finish(const export_batch::Message& complete) {
    processing = false;
    // The rows belong to the worker until complete arrives, so they are taken over only here.
    rows_ = std::move(batch_->rows);
    batch_.reset();
    import_btn->setEnabled(true);
    progress_bar->setValue(100);
    status_label->setText("处理完成！");
    // The timer is started after the box returns, so the one-second delay counts from its closing.
    dialogs().info(this, "处理完成", export_batch::result_text(complete, rows_.size()));
    const std::uint64_t serial = batch_serial_;
    QTimer::singleShot(1000, this, [this, serial] {
        if (serial != batch_serial_) return;   // a newer batch owns the bar now
        progress_bar->setValue(0);
        rows_.clear();
    });
}

// The import dialog of a link page; the checks run on a worker.
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/dialogs.h"
#include "common/ui.h"
#include "common/workers.h"
#include "linkparse/link_rules.h"
#include "linkparse/link_screen.h"
#include "catalog/splash_box.h"

void LinkScreen::import_links() {
    if (importing_) return;   // the last import's checks are still running
    auto* dialog = new QDialog(window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle("导入链接");
    dialog->setFixedSize(400, 400);
    dialog->setModal(true);
    ui::center_on_screen(dialog, 400, 400);
    ui::set_background(dialog, "#ffffff");
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(0, 8, 0, 0);

    auto* prompt = new QLabel("请输入链接（每行一个）：", dialog);
    QFont f(ui::chinese_font_family(), 10);
    f.setFamilies({"微软雅黑", ui::chinese_font_family()});
    prompt->setFont(f);
    column->addWidget(prompt, 0, Qt::AlignHCenter);
    column->addSpacing(8);

    link_text = new QPlainTextEdit(dialog);
    link_text->setFont(f);
    link_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    link_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* text_box = new QHBoxLayout;
    text_box->setContentsMargins(10, 5, 10, 5);
    text_box->addWidget(link_text);
    column->addLayout(text_box, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 10, 0, 10);
    auto* ok = new QPushButton("确认导入", dialog);
    auto* cancel = new QPushButton("取消", dialog);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addSpacing(20);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    column->addLayout(buttons);

    connect(ok, &QPushButton::clicked, this, [this, dialog] { confirm_import(dialog); });
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::close);
    connect(dialog, &QObject::destroyed, this, [this] { link_text = nullptr; });
    dialog->show();
}

namespace {
const char* const kImporting = "导入中 | 正在核对余额…";
}

void LinkScreen::confirm_import(QDialog* dialog) {
    const std::string text = link_text ? link_text->toPlainText().toStdString() : std::string();
    if (dialog) dialog->close();
    if (text.empty() || importing_) return;
    // The store look-ups and the service's balance figure are fetched off the
    // GUI thread, which may take up to the read time-out: the loading box
    // shows meanwhile, and nothing that the import's rows change (Start,
    // Clear, another import) can be pressed.
    importing_ = true;
    hold_for_import();
    if (!run_in_progress()) {
        status_before_import_ = status_label->text();
        status_label->setText(kImporting);
    }
    loading_box_ = std::make_unique<SplashBox>(this);
    QPointer<LinkScreen> self(this);
    auto end = [self](ImportOutcome outcome) {
        ui::post([self, outcome = std::move(outcome)]() mutable {
            if (self) self->finish_import(std::move(outcome));
        });
    };
    workers::start_detached(
        [db = cache, k = &kind, text, end] {
            end(::confirm_import(*k, text, *db, [k] { return check_service_balance(*k); }));
        },
        [end](const std::string& error) {
            end({MessageBox{MessageBox::Error, "错误提示", "导入出错: " + error}, {}});
        });
}

void LinkScreen::finish_import(ImportOutcome outcome) {
    importing_ = false;
    loading_box_.reset();
    hold_for_import();
    if (status_label->text() == kImporting) status_label->setText(status_before_import_);
    // While the main window closes no box is shown: it would hold the close up.
    if (close_settled_) {
        emit import_done();
        return;
    }
    // The new rows are on the list before the box tells of them.
    for (const auto& [id, link] : outcome.added) add_link_item(id, link, "待解析");
    if (!outcome.added.empty()) update_stat_label();
    import_box_ = std::move(outcome.box);
    reload_after_box_ = !outcome.added.empty();
    // The box belongs to this page: when the user has moved to another page
    // meanwhile, it waits until this one is shown again.
    if (isVisibleTo(window())) show_import_box();
    emit import_done();
}

void LinkScreen::show_import_box() {
    if (import_box_) {
        const MessageBox b = *import_box_;
        import_box_.reset();
        if (b.kind == MessageBox::Info) dialogs().info(this, b.title, b.text);
        else if (b.kind == MessageBox::Warning) dialogs().warning(this, b.title, b.text);
        else dialogs().error(this, b.title, b.text);
    }
    if (!reload_after_box_) return;
    reload_after_box_ = false;
    // During a run the list is not reloaded: the new rows stay at its end.
    if (!run_in_progress()) load_unparsed_links();
    update_stat_label();
}

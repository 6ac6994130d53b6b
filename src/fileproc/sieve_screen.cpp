/*
 * Builds the stand-alone batch page: one BatchPanel filling it edge to edge on a white background.
 */
#include "fileproc/sieve_screen.h"

#include <QVBoxLayout>

#include "common/ui.h"
#include "fileproc/batch_panel.h"

const BatchVariant& sieve_batch_variant() {
    // Built on the first call, then shared; the messages carry {path} and {error} placeholders.
    static const BatchVariant variant{
        BatchVariant::Arrangement::ButtonOnPage,
        {"读取文件失败（路径：{path}）：{error}", "警告：文件 {path} 编码异常，已替换无法解码的字符"},
    };
    return variant;
}

SieveScreen::SieveScreen(QWidget* container, PageController* controller) : Page(container, controller) {
    ui::set_background(this, "#ffffff");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    batch = new BatchPanel(this, sieve_batch_variant());
    layout->addWidget(batch);
}

void SieveScreen::display() {}

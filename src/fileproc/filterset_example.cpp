// The sample window of one record format, with its copy button.
#include <QFont>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/dialogs.h"
#include "common/ui.h"
#include "fileproc/filter_settings.h"
#include "fileproc/filterset_screen.h"

QWidget* FiltersetScreen::show_json_example(const std::string& label) {
    const std::string json = sample_text(label);

    // Owned by the page so that no window outlives it, and a window of the
    // main window, which the window system keeps it above; each click opens
    // another.
    auto* window = new QWidget(this, Qt::Dialog);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(ui::qs(label + " - JSON实例"));
    window->setFixedSize(500, 400);

    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(10, 10, 10, 10);
    auto* text = new QPlainTextEdit(window);
    QFont font("Consolas", 10);
    font.setStyleHint(QFont::Monospace);
    text->setFont(font);
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setPlainText(ui::qs(json));
    text->setReadOnly(true);
    layout->addWidget(text, 1);

    auto* copy = new QPushButton("复制JSON", window);
    copy->setStyleSheet("QPushButton { background: #007eff; color: #fff; border: none; padding: 5px 0; }");
    copy->setFixedWidth(copy->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 15 + 8);
    layout->addWidget(copy, 0, Qt::AlignHCenter);
    connect(copy, &QPushButton::clicked, window, [window, label, json] {
        dialogs().set_clipboard(json);
        dialogs().info(window, "提示", label + " JSON已复制到剪贴板！");
    });

    window->show();
    return window;
}

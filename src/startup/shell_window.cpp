// The main window's notice while a close waits, and its place on the screen.
#include <QEvent>
#include <QLabel>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QWindow>

#include <algorithm>

#include "common/ui.h"
#include "startup/shell_screen.h"

namespace {
// What each page still does while the window waits for it.
const char* still_doing(const std::string& page_class) {
    if (page_class == "CatalogScreen") return "完成“下载”的积分查询和扣费上报";
    if (page_class == "FetchlistScreen") return "写完已取出的商品文件";
    if (page_class == "ArchiveScreen") return "结束历史记录导出";
    if (page_class == "DuolinkScreen" || page_class == "TaolinkScreen") return "停止解析并上报扣费";
    return "结束手头的工作";
}
}  // namespace

std::string close_notice_text(const std::vector<ClosingPage>& waiting, long long seconds_left) {
    std::string text = "正在停止…";
    if (waiting.empty()) return text;
    text += "\n正在等待：";
    for (const ClosingPage& p : waiting) {
        text += "\n「" + p.nav_text + "」" + still_doing(p.page_class);
        if (p.wait == CloseWait::UntilDeadline) text += "（最多再等 " + std::to_string(std::max(0LL, seconds_left)) + " 秒）";
    }
    text += "\n服务器较慢时需要多等一会儿，请不要强行结束程序。";
    return text;
}

void ShellScreen::show_close_notice() {
    const auto now = std::chrono::steady_clock::now();
    const bool past_deadline = now >= close_until_;
    std::vector<ClosingPage> waiting;
    for (const auto& [name, p] : pages) {
        const CloseWait wait = p->close_wait();
        if (wait == CloseWait::UntilFinished || (wait == CloseWait::UntilDeadline && !past_deadline))
            waiting.push_back({name, nav_texts_[name], wait});
    }
    const long long left =
        (std::chrono::duration_cast<std::chrono::milliseconds>(close_until_ - now).count() + 999) / 1000;
    const QString text = ui::qs(close_notice_text(waiting, left));
    if (!close_notice) {
        // A child of the window, not of the greyed parts, so it reads clearly.
        close_notice = new QLabel(this);
        close_notice->setTextFormat(Qt::PlainText);
        close_notice->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        close_notice->setStyleSheet(
            "QLabel { background: #ffffff; color: #333333; border: 1px solid #007eff; padding: 16px 24px; }");
        QFont font = close_notice->font();
        font.setPointSize(font.pointSize() + 2);
        close_notice->setFont(font);
    }
    if (close_notice->text() == text && close_notice->isVisible()) return;
    close_notice->setText(text);
    close_notice->adjustSize();
    // At the top of the page area, clear of a loading box in the middle of the screen.
    const QRect area = container->geometry();
    close_notice->move(area.center().x() - close_notice->width() / 2, area.top() + 20);
    close_notice->raise();
    close_notice->show();
}

void ShellScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    if (windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) return;
    // Restored from maximised: the window manager puts it back where it was
    // asked for, which may leave the title bar above the screen. Its frame
    // is known by now; the geometry follows the state a moment later.
    QTimer::singleShot(150, this, &ShellScreen::fit_into_screen);
}

void ShellScreen::fit_into_screen() {
    if (!windowHandle() || (windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen))) return;
    QScreen* s = screen();
    if (!s) return;
    const QRect fitted = ui::fit_in_available(geometry(), windowHandle()->frameMargins(), s->availableGeometry());
    if (fitted != geometry()) setGeometry(fitted);
}

// The link page's controls, list and labels.
#include "linkparse/link_screen.h"

#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/diagnostics.h"
#include "common/dialogs.h"
#include "common/icon_label.h"
#include "catalog/splash_box.h"
#include "common/ui.h"
#include "linkparse/link_rules.h"

namespace {

// Builds the labels' font at the given point size; the family list puts the first named face ahead
// of the ui's Chinese family, which serves as the fallback.
QFont label_font(int size) {
    QFont f(ui::chinese_font_family(), size);
    f.setFamilies({"微软雅黑", ui::chinese_font_family()});
    return f;
}

// Plain text format keeps counts and texts from the store from being read as markup; the colour
// goes into the palette's WindowText on a white background.
QLabel* top_label(QWidget* parent, const QString& text, const char* color) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(label_font(9));
    ui::set_background(label, "#ffffff");
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, QColor(color));
    label->setPalette(p);
    return label;
}

}  // namespace

// Widgets must exist before the list load and the stat label, which write to tree, status_label
// and stat_label; cache and run_state are shared pointers so workers can hold their own share.
LinkScreen::LinkScreen(QWidget* container, PageController* controller, const LinkKind& k)
    : Page(container, controller), kind(k), cache(std::make_shared<SQLiteCache>()), kou(k.kou),
      run_state(std::make_shared<RunState>()) {
    ui::set_background(this, "#ffffff");
    add_widgets();
    load_unparsed_links();
    update_stat_label();
    // A charge that an earlier run could not report is reported now.
    settle_in_background();
}

void LinkScreen::add_widgets() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* top = new QWidget(this);
    ui::set_background(top, "#ffffff");
    auto* row = new QHBoxLayout(top);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(0);
    import_btn = new QPushButton("导入链接", top);
    start_btn = new QPushButton("开始解析", top);
    pause_btn = new QPushButton("暂停", top);
    stop_btn = new QPushButton("停止", top);
    clear_btn = new QPushButton("清空", top);
    pause_btn->setEnabled(false);
    stop_btn->setEnabled(false);
    row->addWidget(import_btn);
    for (QPushButton* b : {start_btn, pause_btn, stop_btn, clear_btn}) {
        row->addSpacing(5);
        row->addWidget(b);
        row->addSpacing(5);
    }
    status_label = top_label(top, "就绪", "#ff4444");
    // Starts at zero unparsed and zero remaining; update_stat_label in the constructor posts the
    // real figures.
    stat_label = top_label(top, QString::fromStdString(stat_label_text(kind, 0, 0)), "#228822");
    for (QLabel* l : {status_label, stat_label}) {
        row->addSpacing(20);
        row->addWidget(l);
        row->addSpacing(20);
    }
    row->addStretch(1);
    outer->addWidget(top);

    auto* frame = new QWidget(this);
    ui::set_background(frame, "#ffffff");
    auto* list_box = new QVBoxLayout(frame);
    list_box->setContentsMargins(10, 5, 10, 5);
    // Column 0 holds the goods id as a number, column 1 the link and column 2 the status word;
    // start_parse reads the first two back by these columns.
    tree = new QTreeWidget(frame);
    tree->setColumnCount(3);
    tree->setHeaderLabels({"ID", "链接", "解析状态"});
    tree->setRootIsDecorated(false);
    tree->setUniformRowHeights(true);
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree->header()->setStretchLastSection(false);
    tree->setColumnWidth(1, 500);
    tree->setColumnWidth(2, 100);
    tree->headerItem()->setTextAlignment(2, Qt::AlignCenter);
    list_box->addWidget(tree);
    outer->addWidget(frame, 1);

    connect(import_btn, &QPushButton::clicked, this, &LinkScreen::import_links);
    connect(start_btn, &QPushButton::clicked, this, &LinkScreen::start_parse);
    connect(pause_btn, &QPushButton::clicked, this, &LinkScreen::pause_parse);
    connect(stop_btn, &QPushButton::clicked, this, &LinkScreen::stop_parse);
    connect(clear_btn, &QPushButton::clicked, this, &LinkScreen::empty_parse);
}

// Forwards to the free function with this screen's cache and kind; it runs on the calling thread.
std::int64_t LinkScreen::get_unparsed_count() { return ::get_unparsed_count(*cache, kind); }

std::int64_t LinkScreen::get_user_remaining_score() { return ::get_user_remaining_score(*cache, kind); }

std::optional<std::string> LinkScreen::extract_goods_id(std::string_view line) const {
    return ::extract_goods_id(kind, line);
}

// Both counts are read from the store right away on the calling thread; only the setText is
// posted, and the QPointer drops it if the screen is gone by then.
void LinkScreen::update_stat_label() {
    const QString text = QString::fromStdString(stat_label_text(kind, get_unparsed_count(), get_user_remaining_score()));
    QPointer<LinkScreen> self(this);
    ui::post([self, text] {
        if (self) self->stat_label->setText(text);
    });
}

void LinkScreen::update_status_label(const std::string& text) {
    QPointer<LinkScreen> self(this);
    ui::post([self, t = QString::fromStdString(text)] {
        if (self) self->status_label->setText(t);
    });
}

// The pause button shows its continue text only while a run is both going and paused; when not
// running, both pause and stop are disabled.
void LinkScreen::update_btn_status() {
    const bool running = flags().is_running, paused = flags().is_paused;
    pause_btn->setText(running && paused ? "继续" : "暂停");
    pause_btn->setEnabled(running);
    stop_btn->setEnabled(running);
    status_label->setText(!running ? "就绪" : paused ? "暂停中" : "运行中");
    hold_for_import();
}

// Start needs no run and no import; Import and Clear depend on the import alone, so Clear stays
// pressable during a run and empty_parse refuses it there itself.
void LinkScreen::hold_for_import() {
    start_btn->setEnabled(!flags().is_running && !importing_);
    import_btn->setEnabled(!importing_);
    clear_btn->setEnabled(!importing_);
}

// The flag is ignored: every call empties the whole list.
void LinkScreen::clear_tree(bool) { tree->clear(); }

void LinkScreen::add_link_item(std::int64_t goods_id, const std::string& link, const std::string& word) {
    auto* item = new QTreeWidgetItem(tree);
    item->setData(0, Qt::DisplayRole, QVariant::fromValue<qlonglong>(goods_id));
    item->setText(1, QString::fromStdString(link));
    item->setText(2, QString::fromStdString(word));
    item->setTextAlignment(2, Qt::AlignCenter);
}

// The row is looked up when the post runs, not when it is made; a row gone by then, for example
// after the list was cleared, drops the update.
void LinkScreen::update_item_status(int row, std::int64_t goods_id, const std::string& link, const std::string& word) {
    QPointer<LinkScreen> self(this);
    ui::post([self, row, goods_id, link, word] {
        if (!self) return;
        QTreeWidgetItem* item = self->tree->topLevelItem(row);
        if (!item) return;
        item->setData(0, Qt::DisplayRole, QVariant::fromValue<qlonglong>(goods_id));
        item->setText(1, QString::fromStdString(link));
        item->setText(2, QString::fromStdString(word));
    });
}

// The same tooltip goes on every column so hovering any cell shows it; an empty reason gives an
// empty QString, which removes the tooltip.
void LinkScreen::set_item_reason(int row, const std::string& reason) {
    QTreeWidgetItem* item = tree->topLevelItem(row);
    if (!item) return;
    // Plain text on one line: the reason may quote a reply from outside.
    const QString tip = reason.empty() ? QString()
                                       : "<p style='white-space:pre'>" + QString::fromStdString(reason).toHtmlEscaped() + "</p>";
    for (int column = 0; column < tree->columnCount(); ++column) item->setToolTip(column, tip);
}

// Expects cells as id at 1, link at 2 and status at 3; a short row falls back to id 0, an empty
// link and status 0. On a store error the list is left empty.
void LinkScreen::load_unparsed_links() {
    clear_tree(true);
    auto rows = get_unparsed(*cache, kind);
    if (!rows) {
        print_line("加载未解析链接失败: " + rows.error());
        dialogs().error(this, "错误", "加载未解析链接失败，请检查数据库");
        return;
    }
    if (rows->empty()) {
        status_label->setText("就绪 | 无未解析链接");
        update_stat_label();
        return;
    }
    // Repainting is held off during the bulk insert so the tree is not redrawn once per row.
    tree->setUpdatesEnabled(false);
    for (const DbRow& r : *rows) {
        const std::int64_t id = r.size() > 1 ? db_int(r[1]).value_or(0) : 0;
        const std::int64_t status = r.size() > 3 ? db_int(r[3]).value_or(0) : 0;
        add_link_item(id, r.size() > 2 ? db_text(r[2]) : std::string(), status_word(status));
    }
    tree->setUpdatesEnabled(true);
    status_label->setText(QString("就绪 | 加载到%1条未解析链接").arg(rows->size()));
    update_stat_label();
}

// With a pending import box, the single-shot timer shows it after display has returned, and only
// if the page is still visible by then.
void LinkScreen::display() {
    // An import's box that came while another page was shown; after this
    // returns, since a box waits for its answer.
    if (import_box_ || reload_after_box_)
        QTimer::singleShot(0, this, [this] {
            if (isVisibleTo(window())) show_import_box();
        });
    // During a run the list is not reloaded, since the worker addresses rows by the index each had
    // when the run started.
    if (run_in_progress()) {
        update_stat_label();
        return;
    }
    // With no run in progress, the flags are brought back to idle before the buttons are redrawn
    // from them.
    flags().is_running = false;
    flags().is_paused = false;
    flags().is_stopped = false;
    update_btn_status();
    status_label->setText("就绪");
    load_unparsed_links();
    update_stat_label();
}

// A yes answer deletes the pending links from the store and then empties the list; a no answer
// empties only the list and leaves the store as it was.
void LinkScreen::empty_parse() {
    if (importing_) return;   // the import's rows are still on their way
    if (run_in_progress()) {
        dialogs().warning(this, "提示", "请先停止解析再清空列表");
        return;
    }
    if (dialogs().ask_yes_no(this, "确认", "是否同时清空数据库中的待解析链接？")) {
        if (!clear_unparsed(*cache, kind)) {
            // Nothing was deleted: the list stays as the store still has it.
            dialogs().error(this, "错误", "清空失败，数据库中的待解析链接未能删除，请检查数据库");
            update_stat_label();
            return;
        }
        dialogs().info(this, "提示", "已清空数据库和UI中的待解析链接");
    } else {
        dialogs().info(this, "提示", "仅清空UI中的链接，数据库数据保留");
    }
    // Reached after either answer once the store part, if asked for, succeeded.
    clear_tree(true);
    status_label->setText("就绪 | 列表已清空");
    update_stat_label();
}

void LinkScreen::show_header(const std::string& text) {
    if (!controller) return;
    // The Pinduoduo page writes to the controller's score label and every other shop to score1; a
    // missing controller or label means nothing is shown.
    IconLabel* label = kind.shop == Shop::Pinduoduo ? controller->score : controller->score1;
    if (label) label->setText(QString::fromStdString(text));
}

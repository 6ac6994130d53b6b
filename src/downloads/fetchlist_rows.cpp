// The download list's header, its lazily built rows, scrolling and the path clicks.
#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "common/click_label.h"
#include "common/dialogs.h"
#include "common/paths.h"
#include "common/ui.h"
#include "downloads/fetchlist_screen.h"
#include "platform/reveal_file.h"
#include "store/money.h"

namespace {

constexpr std::array<int, 5> kColumnChars = {20, 65, 20, 60, 20};

QString plain(const DbValue& v) { return QString::fromStdString(db_text(v)); }

QString price_text(const DbValue& v) {
    nlohmann::ordered_json amount = nullptr;
    if (const auto* i = std::get_if<std::int64_t>(&v)) amount = *i;
    else if (const auto* d = std::get_if<double>(&v)) amount = *d;
    else if (const auto* s = std::get_if<std::string>(&v)) amount = *s;
    auto yuan = convert_to_yuan(amount);
    return yuan ? QString::fromStdString(money_text(*yuan)) : plain(v);
}

// A column cell: fixed width in characters plus padding; longer text is cut
// off at the edge.
void style_cell(QLabel* label, int chars) {
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setContentsMargins(10, 5, 10, 5);
    label->setFixedWidth(label->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars + 20);
}

}  // namespace

// The header's cells start where a row's cells do: inside the row frame's
// line and its margin.
constexpr int kRowInset = 2;

void FetchlistScreen::build_header() {
    // The header lives in a scroll area of its own without bars; it follows
    // the rows' horizontal scroll bar, so headings stay over their columns.
    header_area = new QScrollArea(this);
    header_area->setFrameShape(QFrame::NoFrame);
    header_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    header_area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    header_area->setWidgetResizable(false);
    ui::set_background(header_area->viewport(), "#fff");
    auto* header = new QWidget;
    ui::set_background(header, "#fff");
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(kRowInset, 0, kRowInset, 0);
    row->setSpacing(0);
    const char* names[] = {"ID", "标题", "价格", "文件路径", "状态"};
    for (std::size_t c = 0; c < 5; ++c) {
        auto* label = new QLabel(names[c], header);
        style_cell(label, kColumnChars[c]);
        label->setAutoFillBackground(true);
        QPalette p = label->palette();
        p.setColor(QPalette::Window, QColor("#007eff"));
        p.setColor(QPalette::WindowText, QColor("#fff"));
        label->setPalette(p);
        row->addWidget(label);
    }
    header->adjustSize();
    header_area->setWidget(header);
    header_area->setFixedHeight(header->sizeHint().height());
    header_area->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void FetchlistScreen::build_list() {
    auto* holder = new QWidget(this);
    ui::set_background(holder, "#ffffff");
    auto* box = new QVBoxLayout(holder);
    box->setContentsMargins(10, 0, 10, 0);
    box->setSpacing(0);
    canvas = new QScrollArea(holder);
    canvas->setFrameShape(QFrame::NoFrame);
    // The list fills the page and may be as short as the window makes it;
    // columns wider than the page scroll sideways, so the status stays reachable.
    canvas->setMinimumHeight(0);
    canvas->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    canvas->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    canvas->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Sized by hand to its rows so the scroll range is right as soon as rows are added.
    canvas->setWidgetResizable(false);
    inner = new QWidget;
    ui::set_background(inner, "#ffffff");
    grid_ = new QGridLayout(inner);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(0);
    grid_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    canvas->setWidget(inner);
    inner->resize(header_area->widget()->width(), 0);

    // The header's row: as wide as the rows' viewport, beside the vertical bar.
    auto* header_row = new QHBoxLayout;
    header_row->setContentsMargins(0, 0, 0, 0);
    header_row->setSpacing(0);
    header_row->addWidget(header_area, 1);
    header_row->addSpacing(canvas->verticalScrollBar()->sizeHint().width());
    box->addLayout(header_row);
    box->addWidget(canvas, 1);
    connect(canvas->horizontalScrollBar(), &QScrollBar::valueChanged, header_area->horizontalScrollBar(),
            &QScrollBar::setValue);
    connect(canvas->verticalScrollBar(), &QScrollBar::sliderMoved, this, [this] { on_scrollbar_drag(); });
    static_cast<QVBoxLayout*>(layout())->addWidget(holder, 1);
}

void FetchlistScreen::clear_rows() {
    for (QWidget* frame : row_frames_) delete frame;
    row_frames_.clear();
    labels.clear();
    four_labels.clear();
    five_labels.clear();
    loaded_rows = 0;
    inner->resize(header_area->widget()->width(), 0);
}

void FetchlistScreen::make_row(std::size_t i) {
    const DbRow& r = down_result[i];
    auto* frame = new QFrame(inner);
    frame->setFrameStyle(QFrame::Box | QFrame::Raised);
    frame->setLineWidth(1);
    ui::set_background(frame, i % 2 == 0 ? "#ffffff" : "#f0f0f0");
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(1, 1, 1, 1);
    row->setSpacing(0);

    const std::string goods_id = db_text(r[fetchlist::kRelItemId]);
    auto* path = new ClickLabel(frame);
    std::array<QLabel*, 5> cells = {new QLabel(plain(r[fetchlist::kRelItemId]), frame),
                                    new QLabel(plain(r[fetchlist::kTitle]), frame),
                                    new QLabel(price_text(r[fetchlist::kPrice]), frame), path, new QLabel(frame)};
    for (std::size_t c = 0; c < 5; ++c) {
        style_cell(cells[c], kColumnChars[c]);
        row->addWidget(cells[c]);
    }
    QPalette p = path->palette();
    p.setColor(QPalette::WindowText, QColor("#1E9FFF"));
    path->setPalette(p);
    path->setCursor(Qt::PointingHandCursor);
    if (auto it = four_labels.find(i); it != four_labels.end()) path->setText(QString::fromStdString(it->second));
    if (auto it = five_labels.find(i); it != five_labels.end()) cells[4]->setText(QString::fromStdString(it->second));
    connect(path, &ClickLabel::clicked, this, [this, path, goods_id] { on_item_click(path, goods_id); });

    grid_->addWidget(frame, static_cast<int>(i), 0, Qt::AlignLeft);
    // Shown now, not when the layout gets round to it, so the size below counts it.
    frame->show();
    row_frames_.push_back(frame);
    labels.push_back(cells);
}

void FetchlistScreen::load_more_rows() {
    const auto begin_row = static_cast<std::size_t>(loaded_rows);
    const std::size_t end_row = std::min(begin_row + ROWS_PER_PAGE, down_result.size());
    for (std::size_t i = begin_row; i < end_row; ++i) make_row(i);
    loaded_rows = static_cast<int>(end_row);
    grid_->activate();
    // At least as wide as the header, so the two scroll over the same range.
    inner->resize(std::max(inner->sizeHint().width(), header_area->widget()->width()), inner->sizeHint().height());
    if (!row_frames_.empty()) canvas->verticalScrollBar()->setSingleStep(row_frames_.front()->sizeHint().height());
}

void FetchlistScreen::on_mousewheel(int delta) {
    if (!canvas || inner->height() <= canvas->viewport()->height()) return;
    QScrollBar* sb = canvas->verticalScrollBar();
    sb->setValue(sb->value() + (delta < 0 ? sb->singleStep() : -sb->singleStep()));
    check_scroll_bottom();
}

void FetchlistScreen::on_scrollbar_drag() {
    if (inner->height() > canvas->viewport()->height()) check_scroll_bottom();
}

void FetchlistScreen::check_scroll_bottom() {
    const QScrollBar* sb = canvas->verticalScrollBar();
    const double content = inner->height();
    const double lower = sb->value() + canvas->viewport()->height();
    if (content > 0 && lower >= 0.99 * content && loaded_rows < MAX_SHOWN_ROWS) load_more_rows();
}

void FetchlistScreen::on_item_click(QLabel* path_label, const std::string& goods_id) {
    const std::string folder = path_label->text().toStdString();
    const std::filesystem::path name(std::u8string(goods_id.begin(), goods_id.end()) + u8".txt");
    open_and_select_file(folder.empty() ? name
                                        : std::filesystem::path(std::u8string(folder.begin(), folder.end())) / name);
}

void FetchlistScreen::open_and_select_file(const std::filesystem::path& file) {
    // A machine without a file manager: the user still learns where the file is.
    if (!platform::reveal_file(file))
        dialogs().warning(this, "提示", "无法打开文件管理器。文件位置：\n" + path_text(file));
}

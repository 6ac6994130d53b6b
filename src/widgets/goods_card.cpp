#include "widgets/goods_card.h"

#include <QBuffer>
#include <QImageReader>
#include <QLabel>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "common/diagnostics.h"
#include "common/http.h"
#include "common/images.h"
#include "common/png_mode.h"
#include "common/text_rules.h"
#include "common/json_text.h"

namespace {

constexpr int kPictureSize = 120;
constexpr int kWrapWidth = 130;
constexpr std::size_t kMaxPictureBytes = 20u * 1024u * 1024u;

// The picture downloads still running, each on a thread of its own. The
// program's exit joins them (the destructor of this object runs at exit), so
// a download is never cut off and no thread outlives the program's end.
class PictureLoads {
public:
    ~PictureLoads() { wait(); }

    void start(std::function<void()> task) {
        std::lock_guard lock(mu_);
        // Threads that have ended are joined here, so the list stays short.
        for (auto it = threads_.begin(); it != threads_.end();) {
            if (it->done) {
                it->thread.join();
                it = threads_.erase(it);
            } else {
                ++it;
            }
        }
        auto& entry = threads_.emplace_back();
        entry.thread = std::thread([this, &entry, task = std::move(task)]() mutable {
            task();
            task = nullptr;
            std::lock_guard done_lock(mu_);
            entry.done = true;
        });
    }

    void wait() {
        std::list<Entry> running;
        {
            std::lock_guard lock(mu_);
            running.swap(threads_);
        }
        for (Entry& e : running) e.thread.join();
    }

private:
    struct Entry {
        std::thread thread;
        bool done = false;
    };
    std::mutex mu_;
    std::list<Entry> threads_;
};

PictureLoads& picture_loads() {
    // The TLS library cleans up at exit: that must come after the joins.
    http::global_init();
    static PictureLoads loads;
    return loads;
}

struct Fetched {
    QImage image;
    std::string kind;   // the picture's format, told from its bytes
    std::string mode;   // its pixel format as stored: "RGB", "RGBA", "P", "L", ...
};

// The pixel format a picture is stored in (the decoded copy is always RGBA).
std::string stored_mode(std::string_view bytes, QImageReader& reader) {
    if (const std::string_view png = png_stored_mode(bytes); !png.empty()) return std::string(png);
    switch (reader.imageFormat()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB: return "1";
    case QImage::Format_Indexed8: return "P";
    case QImage::Format_Grayscale8: return "L";
    case QImage::Format_Grayscale16: return "I;16";
    default: break;
    }
    return QImage(1, 1, reader.imageFormat()).hasAlphaChannel() ? "RGBA" : "RGB";
}

std::optional<Fetched> fetch(const std::string& url) {
    http::Request request;
    request.url = url;
    request.follow_redirects = true;
    request.max_body = kMaxPictureBytes;
    const http::Response response = http::perform(request);
    std::string error = response.error;
    if (error.empty() && response.status >= 400)
        error = "HTTP " + std::to_string(response.status) + " for url: " + url;
    if (!error.empty()) {
        print_line("Error fetching image from " + url + ": " + error);
        return std::nullopt;
    }
    auto image = images::decode(response.body);
    if (!image || image->isNull()) {
        print_line("Unexpected error loading image from " + url + ": cannot identify image file");
        return std::nullopt;
    }
    QByteArray bytes = QByteArray::fromRawData(response.body.data(), static_cast<qsizetype>(response.body.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QByteArray kind = reader.format().toUpper();
    return Fetched{std::move(*image), kind.isEmpty() ? std::string("unknown") : kind.toStdString(),
                   stored_mode(response.body, reader)};
}

// A label whose lines grow up to the wrap width before they wrap, at blanks
// where there are some; a word wider than the wrap width is broken between
// characters, so every character shows. Its size is exactly its text's.
class WrapLabel : public QLabel {
public:
    WrapLabel(int wrap_width, QWidget* parent) : QLabel(parent), wrap_width_(wrap_width) {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        QTextLayout layout;
        const QSizeF text = lay_out(layout);
        const QMargins m = contentsMargins();
        return QSize(static_cast<int>(std::ceil(text.width())) + m.left() + m.right(),
                     static_cast<int>(std::ceil(text.height())) + m.top() + m.bottom());
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QTextLayout layout;
        lay_out(layout);
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        layout.draw(&painter, contentsRect().topLeft());
    }

private:
    QSizeF lay_out(QTextLayout& layout) const {
        layout.setText(text());
        layout.setFont(font());
        QTextOption option(Qt::AlignLeft);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        qreal width = 0;
        qreal height = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(wrap_width_);
            line.setPosition(QPointF(0, height));
            height += line.height();
            width = std::max(width, line.naturalTextWidth());
        }
        layout.endLayout();
        return {width, std::max<qreal>(height, fontMetrics().height())};
    }

    int wrap_width_;
};

QLabel* make_label(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

struct GoodsCard::Mailbox {
    std::mutex mu;
    GoodsCard* card = nullptr;
};

GoodsCard::GoodsCard(QWidget* parent) : QFrame(parent), mailbox_(std::make_shared<Mailbox>()) {
    mailbox_->card = this;
    // The highlight border: 1 pixel of white.
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 0);
    layout->setSpacing(0);

    image_label = make_label(this, "Loading...");
    image_label->setAlignment(Qt::AlignCenter);
    title_label = new WrapLabel(kWrapWidth, this);
    price_label = new WrapLabel(kWrapWidth, this);
    QPalette price_pal = price_label->palette();
    price_pal.setColor(QPalette::WindowText, QColor("#FF5722"));
    price_label->setPalette(price_pal);

    // Each label keeps its own size, so the frame shows around and beside it.
    layout->addWidget(image_label, 0, Qt::AlignHCenter);
    layout->addWidget(title_label, 0, Qt::AlignLeft);
    layout->addWidget(price_label, 0, Qt::AlignLeft);
}

GoodsCard::~GoodsCard() {
    std::lock_guard lock(mailbox_->mu);
    mailbox_->card = nullptr;
}

Result<GoodsCard*> GoodsCard::create(QWidget* parent, Item item_data, ClickCallback on_click,
                                     RightClickCallback on_right_click) {
    auto* card = new GoodsCard(parent);
    card->on_click = std::move(on_click);
    card->on_right_click = std::move(on_right_click);
    if (auto st = card->update_data(std::move(item_data)); !st) {
        delete card;
        return Result<GoodsCard*>::fail(st.error());
    }
    return card;
}

Status GoodsCard::update_data(Item item) {
    item_data = std::move(item);
    ++generation_;
    if (!item_data || !item_data->is_object()) return Status::fail("the item is not a mapping");
    const auto& data = *item_data;
    auto member = [&data](const char* key) -> const nlohmann::ordered_json* {
        auto it = data.find(key);
        return it == data.end() ? nullptr : &*it;
    };

    const auto* title = member("title");
    if (!title) return Status::fail("'title'");
    if (!title->is_string()) return Status::fail("the title is not text");
    title_label->setText(QString::fromStdString(truncate_text(title->get<std::string>())));

    const auto* price = member("price");
    if (!price) return Status::fail("'price'");
    if (!price->is_number()) return Status::fail("the price is not a number");
    price_label->setText(QString::fromStdString("价格：" + convert_to_yuan(price->get<double>())));

    const auto* url = member("image");
    if (!url) return Status::fail("'image'");
    if (!url->is_string()) {
        // No address to fetch: the card stays as it is, like after a failed download.
        print_line("Error fetching image from " + json_text::shown(*url) + ": the picture address is not text");
        return {};
    }

    // The label goes on showing what it shows until the new picture arrives.
    picture_loads().start([mailbox = mailbox_, generation = generation_, address = url->get<std::string>()] {
        load_image(mailbox, generation, address, kPictureSize);
    });
    return {};
}

std::string GoodsCard::truncate_text(const std::string& text) {
    std::string no_spaces;
    no_spaces.reserve(text.size());
    for (char c : text)
        if (c != ' ') no_spaces += c;
    return text_rules::cut_code_points(no_spaces, 20);
}

std::string GoodsCard::convert_to_yuan(double price) { return "¥" + text_rules::fixed_text(price / 100.0, 2); }

std::optional<QImage> GoodsCard::load_image_from_url(const std::string& url) {
    auto fetched = fetch(url);
    if (!fetched) return std::nullopt;
    return std::move(fetched->image);
}

void GoodsCard::load_image(const std::shared_ptr<Mailbox>& mailbox, std::uint64_t generation, const std::string& url,
                           int size) {
    auto picture = load_image_from_url(url);
    if (!picture) return;
    // Stretched into the square: the proportions are not kept.
    QImage square = images::resize_lanczos(*picture, size, size);
    if (square.isNull()) return;
    std::lock_guard lock(mailbox->mu);
    if (GoodsCard* card = mailbox->card) {
        // Queued on the card: Qt drops the call when the card goes first.
        QMetaObject::invokeMethod(
            card, [card, generation, square] { card->show_picture(generation, square); }, Qt::QueuedConnection);
    }
}

void GoodsCard::show_picture(std::uint64_t generation, const QImage& picture) {
    if (generation != generation_) return;   // a download for an earlier item
    image = picture;
    image_label->setPixmap(QPixmap::fromImage(image));
}

void GoodsCard::update_image_label(QLabel* label, const std::string& url, int size) {
    auto fetched = fetch(url);
    if (!fetched) {
        print_line("No image loaded from " + url);
        label->setText("Image Load Error");
        return;
    }
    print_line(fetched->kind + " image mode=" + fetched->mode + " size=" + std::to_string(fetched->image.width()) + "x" +
               std::to_string(fetched->image.height()));
    const QImage square = images::resize_lanczos(fetched->image, size, size);
    if (square.isNull()) return;
    label->setPixmap(QPixmap::fromImage(square));   // the label keeps the picture it shows
}

void GoodsCard::wait_for_picture_loads() { picture_loads().wait(); }

void GoodsCard::mousePressEvent(QMouseEvent* event) {
    // The labels pass their presses on to the frame; only a press on the
    // frame's own area counts.
    if (childAt(event->position().toPoint()) != nullptr) {
        QFrame::mousePressEvent(event);
        return;
    }
    if (event->button() == Qt::LeftButton) {
        _on_click(event);
    } else if (event->button() == Qt::RightButton) {
        _on_right_click(event);
    } else {
        QFrame::mousePressEvent(event);
        return;
    }
    event->accept();
}

void GoodsCard::_on_click(QMouseEvent*) {
    if (on_click) on_click(this, item_data);
}

void GoodsCard::_on_right_click(QMouseEvent* event) {
    if (on_right_click) on_right_click(event, item_data);
}

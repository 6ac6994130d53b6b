#pragma once
// A self-contained card for one goods item: its picture (fetched on a worker
// thread), its shortened title and its price in yuan. Presses of the left and
// right mouse button on the card's own frame go to the creator's callbacks.
#include <QFrame>
#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"

class QLabel;
class QMouseEvent;

class GoodsCard : public QFrame {
    Q_OBJECT
public:
    // The item: the card reads "title", "price" (fen) and "image" (address);
    // every other member travels untouched. Callbacks get this very object.
    using Item = std::shared_ptr<nlohmann::ordered_json>;
    using ClickCallback = std::function<void(GoodsCard* card, const Item& item)>;
    using RightClickCallback = std::function<void(QMouseEvent* event, const Item& item)>;

    // Builds the card in parent (the creator places it). Fails, and no card is
    // left, when the item cannot be shown (see update_data).
    static Result<GoodsCard*> create(QWidget* parent, Item item_data, ClickCallback on_click = {},
                                     RightClickCallback on_right_click = {});
    ~GoodsCard() override;

    // Shows another item: title and price at once, the picture when its
    // download ends. Stops at the first member it cannot use (a missing key, a
    // title that is not text, a price that is not a number); the steps before
    // have taken effect and no download starts.
    Status update_data(Item item_data);

    // Spaces (U+0020) removed, then the first 20 code points.
    static std::string truncate_text(const std::string& text);
    // "¥" and fen / 100 with exactly two decimals, ties to even ("¥-2.50").
    static std::string convert_to_yuan(double price);

    // Downloads and decodes a picture; prints why and gives none on failure.
    static std::optional<QImage> load_image_from_url(const std::string& url);
    // Loads a picture onto any label, waiting for the download (GUI thread).
    static void update_image_label(QLabel* image_label, const std::string& url, int size);

    // Blocks until every picture download of every card has ended. The
    // program's exit waits for them the same way.
    static void wait_for_picture_loads();

    Item item_data;
    ClickCallback on_click;
    RightClickCallback on_right_click;
    QLabel* image_label = nullptr;
    QLabel* title_label = nullptr;
    QLabel* price_label = nullptr;
    // The picture shown by image_label.
    QImage image;

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    explicit GoodsCard(QWidget* parent);
    void _on_click(QMouseEvent* event);
    void _on_right_click(QMouseEvent* event);
    void show_picture(std::uint64_t generation, const QImage& picture);

    // What a picture worker may reach of its card: the card while it lives.
    struct Mailbox;
    // The body of the picture worker: it reads nothing of the card.
    static void load_image(const std::shared_ptr<Mailbox>& mailbox, std::uint64_t generation, const std::string& url,
                           int size);
    std::shared_ptr<Mailbox> mailbox_;
    // Bumped by every update_data: a download started for an earlier item
    // must not show its picture.
    std::uint64_t generation_ = 0;
};

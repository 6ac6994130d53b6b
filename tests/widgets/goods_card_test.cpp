// The goods card: texts, the picture worker, the mouse callbacks and the exit.
#include <QBuffer>
#include <QElapsedTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>

#include <Magick++.h>

#include "picture_fixtures.h"
#include "test_server.h"
#include "widgets/goods_card.h"

using nlohmann::ordered_json;

namespace {

// Encodes a solid picture of the given size as PNG bytes through Qt. For Format_Indexed8 the
// colour is entry 0 of a two-entry table and fill(0) sets every pixel to index 0, so the file is a
// palette picture of that colour rather than plain RGB.
std::string png(int width, int height, QColor color, QImage::Format format = QImage::Format_RGB32) {
    QImage image(width, height, format);
    if (format == QImage::Format_Indexed8) {
        image.setColorTable({color.rgb(), qRgb(0, 0, 0)});
        image.fill(0);
    } else {
        image.fill(color);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

GoodsCard::Item item(const std::string& title, ordered_json price, const std::string& image) {
    // The item is a shared mapping, so tests can compare pointers to check that the card and its
    // callbacks keep the very object; id 7 is what the click test reads back.
    return std::make_shared<ordered_json>(ordered_json{{"title", title}, {"price", price}, {"image", image}, {"id", 7}});
}

// Serves a red wide picture at /red (held back until released), a blue one at
// /blue, a text body at /text and 404 everywhere else; counts requests.
class PictureServer {
public:
    PictureServer() {
        // Handlers run on the server's threads, so the count is atomic, and it is raised before a
        // handler may block, which makes a held /red request count at once.
        server.server().Get("/red", [this](const httplib::Request&, httplib::Response& res) {
            ++requests;
            std::unique_lock lock(mu);
            // The predicate wait returns at once when release came first and ignores spurious
            // wakeups; until then the server thread keeps the connection open.
            cv.wait(lock, [this] { return released; });
            res.set_content(png(300, 100, Qt::red), "image/png");
        });
        server.server().Get("/blue", [this](const httplib::Request&, httplib::Response& res) {
            ++requests;
            res.set_content(png(50, 50, Qt::blue), "image/png");
        });
        server.server().Get("/clear", [this](const httplib::Request&, httplib::Response& res) {
            ++requests;
            res.set_content(png(40, 30, QColor(0, 0, 255, 100), QImage::Format_ARGB32), "image/png");
        });
        server.server().Get("/palette", [this](const httplib::Request&, httplib::Response& res) {
            ++requests;
            res.set_content(png(40, 30, Qt::green, QImage::Format_Indexed8), "image/png");
        });
        server.server().Get("/text", [this](const httplib::Request&, httplib::Response& res) {
            ++requests;
            res.set_content("not a picture", "image/png");
        });
        server.server().Get("/slow404", [this](const httplib::Request&, httplib::Response& res) {
            ++requests;
            // The delay keeps this download alive well after the exit child deletes its card and
            // leaves main, so the order of its two output lines shows whether the exit waited.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            res.status = 404;
        });
        server.start();
    }
    ~PictureServer() {
        // Released first: a /red handler still waiting would keep its download from ending, and
        // the wait for picture loads below would not return.
        release();
        GoodsCard::wait_for_picture_loads();
    }
    void release() {
        std::lock_guard lock(mu);
        released = true;
        cv.notify_all();
    }
    std::string url(const std::string& path) const { return server.base() + path; }

    TestServer server;
    std::atomic<int> requests{0};
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
};

// Samples pixel (60, 60), the middle of the 120 x 120 picture a card shows. A card with no picture
// yet gives an invalid QColor, which equals no real colour, so waits on a colour keep waiting.
QColor shown_colour(const GoodsCard& card) {
    const QPixmap pixmap = card.image_label->pixmap();
    if (pixmap.isNull()) return {};
    return pixmap.toImage().pixelColor(60, 60);
}

GoodsCard* make_card(const GoodsCard::Item& data, GoodsCard::ClickCallback click = {},
                     GoodsCard::RightClickCallback right = {}) {
    // Records a failure and returns nullptr when creation is refused; on success the caller owns
    // the raw card and must wrap or delete it.
    auto card = GoodsCard::create(nullptr, data, std::move(click), std::move(right));
    EXPECT_TRUE(card.ok()) << card.error();
    return card.ok() ? card.value() : nullptr;
}

TEST(GoodsCardText, PriceInYuanWithTwoDecimals) {
    // Prices are in cents and shown as yuan with two decimals: 1990 gives 19.90 and -250 gives
    // -2.50. The fractional entries pin the rounding, e.g. 12.5 shows 0.12 while 37.5 shows 0.38
    // and 0.5 shows 0.01.
    const std::pair<ordered_json, const char*> cases[] = {
        {1990, "价格：¥19.90"}, {5, "价格：¥0.05"},   {1999, "价格：¥19.99"}, {300, "价格：¥3.00"},
        {0, "价格：¥0.00"},     {12.5, "价格：¥0.12"}, {37.5, "价格：¥0.38"},  {-250, "价格：¥-2.50"},
        {0.5, "价格：¥0.01"},   {199.9, "价格：¥2.00"},
    };
    PictureServer pictures;
    // One card serves every case, so each update_data call must rewrite the price label.
    std::unique_ptr<GoodsCard> card(make_card(item("t", 1, pictures.url("blue"))));
    for (const auto& [price, text] : cases) {
        ASSERT_TRUE(card->update_data(item("t", price, pictures.url("blue"))).ok());
        EXPECT_EQ(card->price_label->text().toStdString(), text) << price;
    }
}

TEST(GoodsCardText, TitleLosesSpacesAndIsCutToTwentyCodePoints) {
    // truncate_text removes only U+0020 spaces and then keeps the first 20 code points: the last
    // case has 24 letters once its spaces go and is cut to a through t, while tabs and ideographic
    // spaces stay.
    const std::pair<std::string, std::string> cases[] = {
        {"红色 连衣裙 夏季", "红色连衣裙夏季"},
        {"一二三四五六七八九十一二三四五六七八九十一二三四五", "一二三四五六七八九十一二三四五六七八九十"},
        {"a\tb\u3000c", "a\tb\u3000c"},   // only U+0020 goes
        {"     ", ""},
        {"ab cd ef gh ij kl mn op qr st uv wx", "abcdefghijklmnopqrst"},
    };
    for (const auto& [title, shown] : cases) EXPECT_EQ(GoodsCard::truncate_text(title), shown) << title;
    PictureServer pictures;
    // The constructor applies the same cut: the 25-character title shows as its first 20
    // characters.
    std::unique_ptr<GoodsCard> card(make_card(item(cases[1].first, 1, pictures.url("blue"))));
    EXPECT_EQ(card->title_label->text().toStdString(), cases[1].second);
}

// The number of lines a label's text takes, from its height.
int lines_of(const QLabel* label) {
    const int line = label->fontMetrics().height();
    // Adding half a line rounds to the nearest count: a 35-pixel label with 17-pixel lines gives
    // (35 + 8) / 17 = 2.
    return (label->height() + line / 2) / line;
}

TEST(GoodsCardText, LinesGrowToTheWrapWidthAndLongWordsShowWhole) {
    PictureServer pictures;
    struct Case {
        const char* title;
        ordered_json price;
    } cases[] = {
        {"一二三四五六七八九十一二三四五六七", 1999},     // 17 Chinese characters
        {"MWMWMWMWMWMWMWMWMWMW", 12345678},           // one word wider than 130 pixels
        {"短", 5},
    };
    for (const auto& c : cases) {
        std::unique_ptr<GoodsCard> card(make_card(item(c.title, c.price, pictures.url("blue"))));
        // Shown and exposed so that layout has given the labels their real sizes before they are
        // measured.
        card->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(card.get()));
        for (const QLabel* label : {card->title_label, card->price_label}) {
            const QString text = label->text();
            const int advance = label->fontMetrics().horizontalAdvance(text);
            const int lines = lines_of(label);
            EXPECT_LE(label->width(), 130) << text.toStdString();
            if (advance <= 130) {
                // Fits: one line as wide as the text.
                EXPECT_EQ(lines, 1) << text.toStdString();
                EXPECT_NEAR(label->width(), advance, 2) << text.toStdString();
            } else {
                // A line takes all it can before it wraps, so no line is
                // narrower than 130 less one character, and all the text shows.
                const int widest_char = label->fontMetrics().horizontalAdvance(QString(text[0])) + 2;
                // widest_char is the first character's width plus two pixels of slack, since a
                // wrap leaves at most about one character's width unused at a line's end.
                EXPECT_GE(label->width(), 130 - widest_char) << text.toStdString();
                EXPECT_GE(lines * 130, advance) << text.toStdString();
                // Lines cannot exceed the text's width over the narrowest full line, rounded up,
                // plus one: an advance of 300 with widest_char 16 allows (300 + 129) / 114 + 1 =
                // 4.
                EXPECT_LE(lines, (advance + 129) / (130 - widest_char) + 1) << text.toStdString();
            }
        }
        // Every case's price fits on one line, even 12345678 cents.
        EXPECT_EQ(lines_of(card->price_label), 1) << card->price_label->text().toStdString();
    }
}

TEST(GoodsCardData, RefusedMembersStopAtTheirStepAndLoadNothing) {
    PictureServer pictures;
    std::unique_ptr<GoodsCard> card(make_card(item("first", 100, pictures.url("blue"))));
    // Waited on so that the first item's own download is counted before the baseline is taken.
    GoodsCard::wait_for_picture_loads();
    const int before = pictures.requests;

    // A price given as text: the title is set, the price is not, no download.
    auto bad_price = item("second", "1999", pictures.url("blue"));
    // update_data stops at the first refused member: the mapping is swapped in and the title set
    // before the text price fails, and the picture step is never reached.
    EXPECT_FALSE(card->update_data(bad_price).ok());
    EXPECT_EQ(card->item_data, bad_price);
    EXPECT_EQ(card->title_label->text(), "second");
    EXPECT_EQ(card->price_label->text(), "价格：¥1.00");

    auto no_image = std::make_shared<ordered_json>(ordered_json{{"title", "third"}, {"price", 250}});
    // Without an image key the price is still set; the refusal comes at the picture step.
    EXPECT_FALSE(card->update_data(no_image).ok());
    EXPECT_EQ(card->price_label->text(), "价格：¥2.50");
    GoodsCard::wait_for_picture_loads();
    // Neither refused update sent a request, checked once the workers are done.
    EXPECT_EQ(pictures.requests, before);

    // The constructor's own failure leaves no card.
    EXPECT_FALSE(GoodsCard::create(nullptr, item("x", nullptr, pictures.url("blue"))).ok());
    // A mapping holding only a price, with no title or image, is refused as well.
    EXPECT_FALSE(GoodsCard::create(nullptr, std::make_shared<ordered_json>(ordered_json{{"price", 1}})).ok());
}

TEST(GoodsCardData, AddressThatIsNoTextBuildsTheCardAndKeepsLoading) {
    PictureServer pictures;
    const std::pair<ordered_json, const char*> cases[] = {{nullptr, "null"}, {123, "123"}};
    for (const auto& [address, shown] : cases) {
        auto data = std::make_shared<ordered_json>(ordered_json{{"title", "标题"}, {"price", 1999}, {"image", address}});
        // Output is captured across creation, the worker wait and processEvents, so that the
        // failure line is in the capture whichever step prints it.
        testing::internal::CaptureStdout();
        auto card = GoodsCard::create(nullptr, data);
        GoodsCard::wait_for_picture_loads();
        QCoreApplication::processEvents();
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(card.ok()) << shown << ": " << card.error();
        std::unique_ptr<GoodsCard> owned(card.value());
        EXPECT_EQ(owned->title_label->text(), "标题");
        EXPECT_EQ(owned->price_label->text(), "价格：¥19.99");
        EXPECT_EQ(owned->image_label->text(), "Loading...");
        // The printed address is its JSON text, null or 123, and no request ever reaches the
        // server.
        EXPECT_NE(out.find("Error fetching image from " + std::string(shown) + ": "), std::string::npos) << out;
    }
    EXPECT_EQ(pictures.requests, 0);
}

TEST(GoodsCardPicture, LoadOntoALabelPrintsThePicturesOwnMode) {
    PictureServer pictures;
    // Each picture's own pixel format is printed: RGB32 as RGB, ARGB32 with alpha as RGBA, a
    // palette as P. The label's pixmap takes the size argument, here 32 x 32, whatever the
    // picture's shape.
    const std::pair<const char*, const char*> cases[] = {
        {"blue", "PNG image mode=RGB size=50x50"},
        {"clear", "PNG image mode=RGBA size=40x30"},
        {"palette", "PNG image mode=P size=40x30"},
    };
    for (const auto& [path, line] : cases) {
        QLabel label;
        testing::internal::CaptureStdout();
        GoodsCard::update_image_label(&label, pictures.url(path), 32);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(line), std::string::npos) << out;
        EXPECT_EQ(label.pixmap().size(), QSize(32, 32)) << path;
    }
}

TEST(GoodsCardPicture, SquaredPictureReplacesLoadingText) {
    PictureServer pictures;
    // Released first, so the /red reply is not held and the load finishes within the wait.
    pictures.release();
    std::unique_ptr<GoodsCard> card(make_card(item("t", 1, pictures.url("red"))));
    EXPECT_EQ(card->image_label->text(), "Loading...");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !card->image_label->pixmap().isNull(); }, 10000));
    EXPECT_EQ(card->image_label->pixmap().size(), QSize(120, 120));   // 300 x 100 squeezed
    EXPECT_EQ(card->image.size(), QSize(120, 120));
    EXPECT_EQ(shown_colour(*card), QColor(Qt::red));
    EXPECT_TRUE(card->image_label->text().isEmpty());
}

TEST(GoodsCardPicture, LatePictureOfAnEarlierItemIsDropped) {
    PictureServer pictures;
    // The first item's download is held, so the second item's blue picture arrives first.
    std::unique_ptr<GoodsCard> card(make_card(item("slow", 1, pictures.url("red"))));
    ASSERT_TRUE(card->update_data(item("fast", 2, pictures.url("blue"))).ok());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown_colour(*card) == QColor(Qt::blue); }, 10000));

    pictures.release();   // the first item's picture arrives last
    // The wait ends the red download, and qWait with processEvents delivers any result it queued,
    // so a late red would already show by the check.
    GoodsCard::wait_for_picture_loads();
    QTest::qWait(50);
    QCoreApplication::processEvents();
    EXPECT_EQ(shown_colour(*card), QColor(Qt::blue));
}

TEST(GoodsCardPicture, EarlierPictureStaysUntilTheNextArrives) {
    PictureServer pictures;
    std::unique_ptr<GoodsCard> card(make_card(item("fast", 1, pictures.url("blue"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown_colour(*card) == QColor(Qt::blue); }, 10000));
    // The title changes at once, but the shown picture stays the old one while the red download is
    // held.
    ASSERT_TRUE(card->update_data(item("slow", 2, pictures.url("red"))).ok());
    EXPECT_EQ(card->title_label->text(), "slow");
    QTest::qWait(100);
    EXPECT_EQ(shown_colour(*card), QColor(Qt::blue));
    pictures.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown_colour(*card) == QColor(Qt::red); }, 10000));
}

// Pictures that the decoder once got wrong: bombs that took seconds and
// gigabytes, CMYK colours shown raw, BMP files refused.
TEST(GoodsCardPicture, BombsFailAtOnceAndOtherPicturesShowTheirColours) {
    // Magick++ is initialized before the fixtures build any image.
    Magick::InitializeMagick(nullptr);
    Magick::Image cmyk(Magick::Geometry(40, 30), Magick::Color("red"));
    cmyk.colorSpace(Magick::CMYKColorspace);
    Magick::Image bitmap(Magick::Geometry(40, 30), Magick::Color("blue"));
    bitmap.type(Magick::TrueColorType);
    // The bodies are declared before the server, so they outlive the handlers that reference their
    // strings.
    const std::map<std::string, std::string> bodies = {
        {"/bomb.png", picture_fixtures::png_bomb(11000, 11000)},
        {"/bomb.jpg", picture_fixtures::jpeg_claiming(65500, 65500)},
        {"/cmyk.jpg", picture_fixtures::encode(cmyk, "JPEG")},
        {"/v3.bmp", picture_fixtures::encode(bitmap, "BMP3")},
    };
    TestServer server;
    for (const auto& [path, body] : bodies)
        server.server().Get(path, [&body](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "application/octet-stream");
        });
    server.start();
    const auto url = [&server](const std::string& path) { return server.base() + path.substr(1); };
    for (const char* bomb : {"/bomb.png", "/bomb.jpg"}) {
        testing::internal::CaptureStdout();
        QElapsedTimer timer;
        timer.start();
        std::unique_ptr<GoodsCard> card(make_card(item("t", 1, url(bomb))));
        GoodsCard::wait_for_picture_loads();
        // The bombs declare 11000 x 11000 and 65500 x 65500 pixels; each load must be refused
        // within a second instead of being decoded.
        EXPECT_LT(timer.elapsed(), 1000) << bomb;
        QCoreApplication::processEvents();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Unexpected error loading image from " + url(bomb)), std::string::npos) << out;
        // A refused picture leaves the loading text in place.
        EXPECT_EQ(card->image_label->text(), "Loading...") << bomb;
    }
    const std::pair<const char*, QColor> shown[] = {{"/cmyk.jpg", Qt::red}, {"/v3.bmp", Qt::blue}};
    for (const auto& [path, colour] : shown) {
        std::unique_ptr<GoodsCard> card(make_card(item("t", 1, url(path))));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !card->image_label->pixmap().isNull(); }, 10000)) << path;
        const QColor seen = shown_colour(*card);
        // A summed channel distance under 40 leaves room for JPEG loss while still telling the
        // expected colour from a wrong one.
        EXPECT_LT(std::abs(seen.red() - colour.red()) + std::abs(seen.green() - colour.green()) +
                      std::abs(seen.blue() - colour.blue()), 40)
            << path << " shows " << seen.name().toStdString();
    }
}

TEST(GoodsCardPicture, FailedLoadsPrintAndKeepLoading) {
    PictureServer pictures;
    // Nothing listens on that port, so the connection itself fails.
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(closed_port()) + "/p.png";
    // Fetch failures (a 404, a refused connection, an empty address) print one line, and a body
    // that is no picture prints another; all leave the loading text and no pixmap.
    const std::pair<std::string, const char*> cases[] = {
        {pictures.url("missing"), "Error fetching image from "},
        {unreachable, "Error fetching image from "},
        {"", "Error fetching image from "},
        {pictures.url("text"), "Unexpected error loading image from "},
    };
    for (const auto& [url, line] : cases) {
        testing::internal::CaptureStdout();
        std::unique_ptr<GoodsCard> card(make_card(item("t", 1, url)));
        GoodsCard::wait_for_picture_loads();
        QCoreApplication::processEvents();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(line + url + ": "), std::string::npos) << out;
        EXPECT_EQ(card->image_label->text(), "Loading...");
        EXPECT_TRUE(card->image_label->pixmap().isNull());
    }

    // A label that is not a card's own shows "Image Load Error" on failure, and a later success on
    // the same label replaces it with a pixmap of the new size.
    QLabel other;
    testing::internal::CaptureStdout();
    GoodsCard::update_image_label(&other, pictures.url("missing"), 120);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(other.text(), "Image Load Error");
    GoodsCard::update_image_label(&other, pictures.url("blue"), 64);
    EXPECT_EQ(other.pixmap().size(), QSize(64, 64));
}

// Presses on the labels call nothing; only presses on the card's own frame call the callbacks,
// with the card and the item it holds.
TEST(GoodsCardMouse, OnlyTheFrameCallsWithTheCreatorsItem) {
    PictureServer pictures;
    auto first = item("标题", 1999, pictures.url("blue"));
    std::vector<std::pair<GoodsCard*, GoodsCard::Item>> clicks;
    std::vector<GoodsCard::Item> right_clicks;
    std::unique_ptr<GoodsCard> card(make_card(
        first, [&](GoodsCard* c, const GoodsCard::Item& it) { clicks.emplace_back(c, it); },
        [&](QMouseEvent* event, const GoodsCard::Item& it) {
            EXPECT_EQ(event->button(), Qt::RightButton);
            right_clicks.push_back(it);
        }));
    card->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(card.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !card->image_label->pixmap().isNull(); }, 10000));

    for (QLabel* label : {card->image_label, card->title_label, card->price_label}) {
        QTest::mouseClick(label, Qt::LeftButton, {}, label->rect().center());
        QTest::mouseClick(label, Qt::RightButton, {}, label->rect().center());
    }
    EXPECT_TRUE(clicks.empty());
    EXPECT_TRUE(right_clicks.empty());

    // The border, the strip above the picture and the strip beside the title.
    // (QTest clicks the middle of the widget when given the point (0, 0).)
    const QPoint frame_points[] = {
        {0, card->height() - 1}, {card->width() / 2, 2}, {2, card->title_label->geometry().center().y()}};
    for (const QPoint& at : frame_points) {
        // Guards the test itself: each point must fall on the frame, not on a child label.
        ASSERT_EQ(card->childAt(at), nullptr) << at.x() << "," << at.y();
        QTest::mouseClick(card.get(), Qt::LeftButton, {}, at);
    }
    ASSERT_EQ(clicks.size(), 3u);
    EXPECT_EQ(clicks[0].first, card.get());
    EXPECT_EQ(clicks[0].second.get(), first.get());   // the very mapping, not a copy

    QTest::mouseClick(card.get(), Qt::RightButton, {}, frame_points[1]);
    ASSERT_EQ(right_clicks.size(), 1u);
    EXPECT_EQ(right_clicks[0].get(), first.get());

    auto second = item("second", 5, pictures.url("blue"));
    ASSERT_TRUE(card->update_data(second).ok());
    // After update_data the next click passes the new item, so the callback gets the card's
    // current data, not the item it was created with.
    QTest::mouseClick(card.get(), Qt::LeftButton, {}, frame_points[1]);
    EXPECT_EQ(clicks.back().second.get(), second.get());
    // id 7 comes from the item helper, showing the passed mapping is whole.
    EXPECT_EQ((*clicks.back().second)["id"], 7);

}

// Counts the presses that reach a widget's own frame.
class PressCounter : public QObject {
public:
    int presses = 0;
    // Returning false lets each press go on to the card's own handler after being counted.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) ++presses;
        return false;
    }
};

TEST(GoodsCardMouse, WithoutItsCallbackAPressCallsNothing) {
    PictureServer pictures;
    auto data = item("t", 1, pictures.url("blue"));
    // Only a left-click callback: a right press must not reach it.
    int left_calls = 0;
    std::unique_ptr<GoodsCard> left_only(
        make_card(data, [&](GoodsCard*, const GoodsCard::Item&) { ++left_calls; }));
    std::unique_ptr<GoodsCard> plain(make_card(data));
    for (GoodsCard* card : {left_only.get(), plain.get()}) {
        card->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(card));
        PressCounter counter;
        card->installEventFilter(&counter);
        // Not (0, 0): QTest clicks the middle of the widget for that point.
        const QPoint border(0, card->height() - 1);
        ASSERT_EQ(card->childAt(border), nullptr);
        QTest::mouseClick(card, Qt::RightButton, {}, border);
        if (card == plain.get()) QTest::mouseClick(card, Qt::LeftButton, {}, border);
        card->removeEventFilter(&counter);
        // The presses were delivered to the frame, and nothing answered them.
        EXPECT_EQ(counter.presses, card == plain.get() ? 2 : 1);
        // Neither press changed the card's data or title.
        EXPECT_EQ(card->item_data.get(), data.get());
        EXPECT_EQ(card->title_label->text(), "t");
    }
    EXPECT_EQ(left_calls, 0);
    // The same border point does call the left-click callback, so the silence above is not a miss.
    QTest::mouseClick(left_only.get(), Qt::LeftButton, {}, QPoint(0, left_only->height() - 1));
    EXPECT_EQ(left_calls, 1);
}

TEST(GoodsCardPicture, CardDestroyedWhileLoadingShowsNothing) {
    PictureServer pictures;
    // The card is deleted while its /red download is held, and the later release lets that
    // download finish with no card left to receive it.
    QPointer<GoodsCard> card = make_card(item("t", 1, pictures.url("red")));
    delete card.data();
    pictures.release();
    GoodsCard::wait_for_picture_loads();
    QCoreApplication::processEvents();   // the queued picture finds no card
    EXPECT_TRUE(card.isNull());
}

TEST(GoodsCardExit, ProgramExitWaitsForThePictureDownload) {
    PictureServer pictures;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // GOODS_CARD_EXIT_CHILD names the child program, which loads /slow404, answered only after 1.5
    // seconds.
    child.start(GOODS_CARD_EXIT_CHILD, {QString::fromStdString(pictures.url("slow404"))});
    // Twenty seconds covers the delayed answer with room to spare; exit code 0 means the card was
    // created and main returned.
    ASSERT_TRUE(child.waitForFinished(20000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    const std::string out = child.readAllStandardOutput().toStdString();
    // The download's own line comes after main has returned.
    const auto main_done = out.find("main done");
    const auto failure = out.find("Error fetching image from " + pictures.url("slow404"));
    ASSERT_NE(main_done, std::string::npos) << out;
    ASSERT_NE(failure, std::string::npos) << out;
    // "main done" printed before the fetch failure means the process stayed alive, waiting on the
    // download, after main's body ended.
    EXPECT_LT(main_done, failure);
}

}  // namespace

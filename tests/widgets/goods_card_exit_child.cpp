// Starts a card whose picture download takes a while, deletes the card and
// returns from main: the exit must wait for the download to end.
#include <QApplication>

#include <cstdio>
#include <memory>

#include "widgets/goods_card.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc < 2) return 2;
    {
        QApplication app(argc, argv);
        auto item = std::make_shared<nlohmann::ordered_json>(
            nlohmann::ordered_json{{"title", "t"}, {"price", 1}, {"image", argv[1]}});
        auto card = GoodsCard::create(nullptr, item);
        if (!card) return 3;
        delete card.value();
        std::puts("main done");
        std::fflush(stdout);
    }
    return 0;
}

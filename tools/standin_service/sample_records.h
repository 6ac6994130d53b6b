#pragma once
// Goods records in the four shapes the service keeps.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin {

// What one sample goods is, before it takes a record shape.
struct GoodsFacts {
    long long id = 0;
    std::string title;
    long long price = 0;   // fen
    long long sales = 0;
    long long add_time = 0;
    long long first_id = 0, second_id = 0, third_id = 0;
    std::string brand, mall, description, presale_tip;
    std::vector<std::string> pictures;          // gallery, first is the main picture
    std::vector<std::string> detail_pictures;
    std::string video;
    int review_count = 0;
    int group_total = 0;
    int promise_id = 12;   // 12: ships in 24 hours, 13: in 48 hours, 98: presale
    bool name_absent = false;   // shape 2: no goodsName member at all, not null
};

// Shape 1: store / initDataObj / goods / goodsName with topGallery;
// shape 2: the same store with goodsName null (or absent) and the title in goodsDesc;
// shape 3: a flat record with Chinese member names;
// shape 4: goods / goods_name, goods / image_url, goods / gallery.
nlohmann::ordered_json make_record(int shape, const GoodsFacts& facts);

}  // namespace standin

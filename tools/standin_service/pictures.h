#pragma once
// Sample pictures "<n>.png", "<n>.jpg" and "<n>.gif" for n from 1 to
// kPictureCount, drawn in code, the same bytes on every run.
#include <optional>
#include <string>
#include <string_view>

#include "routes.h"

namespace standin {

struct Picture {
    std::string content_type;
    std::string bytes;
};

// nullopt for a name outside the set. Drawn once, then served from memory.
std::optional<Picture> sample_picture(std::string_view name);

// Width and height of picture n; sizes rotate through square, tall and wide.
std::pair<int, int> picture_size(int n);

void add_picture_routes(RouteTable& table);

}  // namespace standin

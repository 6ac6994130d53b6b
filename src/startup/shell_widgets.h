#pragma once
// Builds the main window's logo and header labels and loads the profile.
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "store/app_consts.h"
#include "store/sqlite_cache.h"

class QBoxLayout;
class QWidget;
class IconLabel;
class HeaderFrame;
class ShellScreen;

enum class Balance { Points, Diamonds };

// A balance figure the service reported (a top-up's `data`, the profile's
// `score` and `coin`): only a whole number is shown in the header and stored.
std::optional<std::int64_t> balance_figure(const nlohmann::ordered_json& value);
// The header text: "积分:" or "钻石:" followed by the figure.
QString balance_text(Balance balance, std::int64_t figure);
// Writes the figure into the balance's column of the user row.
void store_balance(SQLiteCache& db, const DbValue& user_id, Balance balance, std::int64_t figure);

class ShellWidgets {
public:
    explicit ShellWidgets(ShellScreen* window) : window_(window) {}

    // The logo at the top of the navigation bar; left out when its file is missing.
    void logo(QWidget* navigation, QBoxLayout* layout);

    IconLabel* charge_ico(HeaderFrame* top);
    IconLabel* score_ico(HeaderFrame* top);
    IconLabel* charge_ico1(HeaderFrame* top);
    IconLabel* score_ico1(HeaderFrame* top);
    IconLabel* user_ico(HeaderFrame* top);

    // The profile load; runs on its own thread and hands the label changes to
    // the GUI thread.
    void load_data();

private:
    IconLabel* header_label(HeaderFrame* top, const QString& text, const std::string& picture, int from_right,
                            int width, const char* color);
    ShellScreen* window_;
    AppConsts consts_;
};

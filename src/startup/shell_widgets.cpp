/*
 * Builds the logo and header labels of the main window and loads the user profile into them. The
 * header labels are made by one helper that sets font, colour and a 20-pixel-wide icon and places
 * each at its distance from the right of the header. load_data runs off the GUI thread: it fetches
 * the profile, posts each label text back to the GUI thread, and stores the score and coin figures
 * in the user's database row, all inside balance_moves::write_figures.
 */
#include "startup/shell_widgets.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPointer>

#include <cstdio>

#include "common/diagnostics.h"
#include "common/icon_label.h"
#include "common/images.h"
#include "common/json_text.h"
#include "common/paths.h"
#include "common/text_rules.h"
#include "common/ui.h"
#include "startup/header_frame.h"
#include "startup/shell_screen.h"
#include "store/balance_moves.h"
#include "store/kv_cache.h"
#include "store/json_db.h"
#include "store/service_call.h"

namespace {

QFont header_font() {
    QFont f;
    f.setFamilies({"黑体", "SimHei", ui::chinese_font_family()});
    f.setPointSize(10);
    return f;
}

}  // namespace

std::optional<std::int64_t> balance_figure(const nlohmann::ordered_json& value) {
    // Only a whole number passes; anything else gives no value, which the profile load turns into
    // an error.
    return text_rules::whole_from_json(value);
}

QString balance_text(Balance balance, std::int64_t figure) {
    // For example Points with 1500 gives 积分:1500, Diamonds with 30 gives 钻石:30.
    return QString::fromStdString((balance == Balance::Points ? "积分:" : "钻石:") + std::to_string(figure));
}

void store_balance(SQLiteCache& db, const DbValue& user_id, Balance balance, std::int64_t figure) {
    // Points go to the score column, Diamonds to the coin column.
    if (balance == Balance::Points) db.update_user_score(user_id, figure);
    else db.update_user_coin(user_id, figure);
}

void ShellWidgets::logo(QWidget* navigation, QBoxLayout* layout) {
    auto picture = images::load_scaled_to_width("image/logo.png", 150);
    // When the logo cannot be loaded only a line is logged; neither the spacing nor the label is
    // added.
    if (!picture) {
        print_line("未找到图片文件，请检查路径是否正确。");
        return;
    }
    auto* label = new QLabel(navigation);
    label->setPixmap(QPixmap::fromImage(*picture));
    label->setStyleSheet("background: #007eff;");
    label->setAlignment(Qt::AlignHCenter);
    layout->addSpacing(20);
    layout->addWidget(label, 0, Qt::AlignHCenter);
}

IconLabel* ShellWidgets::header_label(HeaderFrame* top, const QString& text, const std::string& picture,
                                      int from_right, int width, const char* color) {
    auto* label = new IconLabel(text, top);
    label->setFont(header_font());
    label->setStyleSheet(QString("background: #fff; color: %1;").arg(color));
    if (auto image = images::load_scaled_to_width(utf8_path(picture), 20))
        label->set_icon(QPixmap::fromImage(*image));
    else
        print_line("未找到图片文件，请检查路径是否正确。");
    top->place(label, from_right, width);
    return label;
}

IconLabel* ShellWidgets::charge_ico(HeaderFrame* top) {
    // Each charge label sits left of the balance it tops up: points 600 and 520 from the right,
    // diamonds 400 and 320.
    return header_label(top, "充值积分", "image/charge.png", 600, 0, "#000000");
}
IconLabel* ShellWidgets::score_ico(HeaderFrame* top) {
    return header_label(top, "积分:0", "image/score.png", 520, 120, "#FF5722");
}
IconLabel* ShellWidgets::charge_ico1(HeaderFrame* top) {
    return header_label(top, "充值钻石", "image/charge.png", 400, 0, "#000000");
}
IconLabel* ShellWidgets::score_ico1(HeaderFrame* top) {
    return header_label(top, "钻石:0", "image/score.png", 320, 120, "#FF5722");
}
IconLabel* ShellWidgets::user_ico(HeaderFrame* top) {
    return header_label(top, "", "image/user.png", 200, 100, "#000000");
}

namespace {

// The profile's figures into the header and the user row; throws at the
// first step that fails, the steps before it staying done.
template <class SetLabel>
void apply_profile(const ServerResult& reply, const SetLabel& set_label) {
    // at throws when data, its inner data or any field is missing, ending the load with nothing
    // after that point applied.
    const auto& data = reply.at("data").at("data");
    // A figure that is not a whole number would land in the header and in
    // the row's INTEGER column: it fails the load at that point instead.
    auto figure = [&](const char* key) {
        const auto& value = data.at(key);
        if (auto n = balance_figure(value)) return *n;
        throw std::runtime_error(std::string("invalid literal for int(): ") + json_text::compact_ascii(value));
    };
    const std::int64_t score = figure("score");
    set_label(&ShellScreen::score, balance_text(Balance::Points, score));
    const std::int64_t coin = figure("coin");
    set_label(&ShellScreen::score1, balance_text(Balance::Diamonds, coin));
    const std::string phone = data.at("phone").get<std::string>();
    set_label(&ShellScreen::user, QString::fromStdString(phone));

    // The database is written only after all three labels are set and the user id is found in the
    // my_cache store.
    auto cache = KvCache::open("my_cache");
    if (!cache) throw std::runtime_error(cache.error());
    const auto user_id = cache->get("user_id");
    if (!user_id) throw std::runtime_error("'user_id'");
    SQLiteCache db;
    store_balance(db, db_value(*user_id), Balance::Points, score);
    store_balance(db, db_value(*user_id), Balance::Diamonds, coin);
}

}  // namespace

void ShellWidgets::load_data() {
    QPointer<ShellScreen> window(window_);
    auto set_label = [window](IconLabel* ShellScreen::*which, const QString& text) {
        ui::post([window, which, text] {
            // The window may be gone or its label not made yet by the time the posted call runs;
            // either case skips the update.
            if (window && window->*which) (window->*which)->setText(text);
        });
    };
    try {
        ServerResult reply;
        // The figures land only when no move of either balance started or
        // ended while they were read, and in order with the link pages'
        // settlements, so the last figure written is the service's.
        balance_moves::write_figures(
            {balance_moves::Unit::Points, balance_moves::Unit::Diamonds},
            [&] {
                reply = service_call(service_request(http::Method::Get, "api/user/profile", true), ServerResult());
                // A null reply counts as a failure and leaves both labels and the row untouched.
                if (reply.is_null()) throw std::runtime_error("no reply");
                print_line(json_text::compact_ascii(reply));
            },
            [&] { apply_profile(reply, set_label); });
    } catch (const std::exception& e) {
        // Every failure ends here as a logged line; the thread then ends normally, so the
        // destructor's join returns.
        print_line(std::string("Error fetching data: ") + e.what());
    }
}

#pragma once
// The catalogue page: the search form, the category box, the paging bar and
// the grid of goods cards with their pictures and preview.
#include <QPointer>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "catalog/catalog_query.h"
#include "catalog/category_tree.h"
#include "common/page.h"
#include "store/app_consts.h"
#include "store/catalog_client.h"
#include "store/sqlite_cache.h"

class QComboBox;
class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class QWidget;
class CardFrame;
class PictureLabel;
class SplashBox;

class CatalogScreen : public Page {
    Q_OBJECT
public:
    CatalogScreen(QWidget* container, PageController* controller);
    ~CatalogScreen() override;

    void display() override;
    // A "下载" press still going is waited for: its charge report must not be cut.
    void shutdown() override;
    CloseWait close_wait() const override;

    // Search side.
    void perform_search();
    http::Fields search_params();
    std::string get_sign(http::Fields& params);
    void search_data(const http::Fields& params);
    void reset_search();

    // Category box.
    void create_radio_buttons();
    void toggle_categories();
    void on_first_change(std::int64_t id);
    void on_second_change(std::int64_t id);
    void second_category_init(std::int64_t first_id);
    std::string get_selected_first_category_text() const;
    std::string get_selected_second_category_text() const;
    void arrange_category_radios(QFrame* row, int width);
    void init_category_layout();

    // Grid, paging, selection, preview.
    void create_image_text_list(SplashBox* box);
    void refresh_item_layout();
    void trigger_layout_refresh();
    void on_item_click(CardFrame* card, const GoodsItem& goods);
    void select_all();
    void cancel_selection();
    void prev_page();
    void next_page();
    void turn_page();
    void copy_id();
    void open_new_window(const GoodsItem& goods);
    // "下载": queues the selection at 10 points a goods.
    void down();

    // State.
    std::int64_t current_page = 1;
    int is_loading = 0;
    int is_display = 0;
    std::vector<GoodsItem> data;
    std::vector<CardFrame*> selected_items;
    std::vector<GoodsItem> selected_data;
    std::int64_t first_option = 0;
    std::int64_t second_option = 0;
    bool categories_expanded = false;
    int max_columns = 1;
    std::vector<CardFrame*> all_item_frames;
    std::optional<GoodsItem> current_item;
    QPointer<QWidget> new_window;
    std::vector<CategoryChoice> pdd_first_category, pdd_second_category;
    std::vector<QRadioButton*> category_radios1, category_radios2;

    // Widgets.
    QComboBox* combo = nullptr;
    QLineEdit *id_entry = nullptr, *title_entry = nullptr, *price_start_entry = nullptr, *price_end_entry = nullptr,
              *created_start_entry = nullptr, *created_end_entry = nullptr, *sales_entry = nullptr;
    QPushButton* search_btn = nullptr;
    QPushButton* reset_btn = nullptr;
    QFrame* radio_frame = nullptr;
    QLabel* first_label = nullptr;
    QLabel* second_label = nullptr;
    QToolButton* category_toggle_btn = nullptr;
    QFrame* category_frame1 = nullptr;
    QFrame* category_frame2 = nullptr;
    QLabel* page_label = nullptr;
    QLineEdit* page_entry = nullptr;
    QPushButton *prev_btn = nullptr, *next_btn = nullptr, *turn_btn = nullptr;
    QPushButton *select_all_btn = nullptr, *cancel_btn = nullptr, *download_btn = nullptr;
    QWidget* grid_area = nullptr;
    QScrollArea* canvas = nullptr;
    QWidget* card_frame = nullptr;
    QMenu* menu = nullptr;

    // The time-outs of picture downloads and the placeholder address.
    std::string placeholder_image;

signals:
    // A search's reply has been shown (or has failed) on the GUI thread.
    void search_finished();
    // A "下载" press has ended (its box shown) on the GUI thread.
    void down_finished();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build_form(QVBoxLayout* outer);
    void build_category_box(QVBoxLayout* outer);
    void build_paging_bar(QVBoxLayout* outer);
    void set_page_label();
    void start_search(std::int64_t page);
    void show_reply(std::vector<GoodsItem> goods, std::optional<std::string> error, SplashBox* box);
    void finish_down(const struct QueueOutcome& outcome);
    void make_category_buttons(QFrame* row, const std::vector<CategoryChoice>& choices,
                               std::vector<QRadioButton*>& radios, bool first_level);
    CardFrame* make_card(int index);
    int canvas_width() const;
    void on_right_click(const QPoint& global_pos, const GoodsItem& goods);
    void clear_selection_lists();
    SearchForm form() const;

    CatalogClient client_;
    std::shared_ptr<SQLiteCache> db_;
    AppConsts consts_;
    // Searches still running; the screen waits for them when it goes.
    std::shared_ptr<struct SearchTracker> searches_;
    bool queueing_ = false;   // a "下载" press is waiting for its worker
    bool closing_ = false;    // the main window is closing: no more boxes
};

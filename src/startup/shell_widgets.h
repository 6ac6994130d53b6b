#pragma once
// Builds the main window's logo and header labels and loads the profile.
#include <QString>

#include <string>

#include "store/app_consts.h"

class QBoxLayout;
class QWidget;
class IconLabel;
class HeaderFrame;
class ShellScreen;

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

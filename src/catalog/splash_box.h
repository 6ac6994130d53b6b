#pragma once
// The borderless loading box shown while a search or a "下载" press runs.
#include <QPointer>
#include <QWidget>

class SplashBox {
public:
    // Shows the box at once. It is a window of the owner's main window, so it
    // stays above that window (a click there does not hide it), and it is not
    // modal. It belongs to the owner's page: hidden while the page is not
    // on show, shown again when it is. Without an owner it stands alone.
    explicit SplashBox(QWidget* owner = nullptr);
    ~SplashBox();
    SplashBox(const SplashBox&) = delete;
    SplashBox& operator=(const SplashBox&) = delete;

    static void center_window(QWidget* window, int width, int height);
    void close();
    bool is_open() const { return root != nullptr; }

    QPointer<QWidget> root;
};

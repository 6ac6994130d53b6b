#pragma once
// The borderless loading box shown while a search runs.
#include <QPointer>
#include <QWidget>

class SplashBox {
public:
    SplashBox();
    ~SplashBox();
    SplashBox(const SplashBox&) = delete;
    SplashBox& operator=(const SplashBox&) = delete;

    static void center_window(QWidget* window, int width, int height);
    void close();
    bool is_open() const { return root != nullptr; }

    QPointer<QWidget> root;
};

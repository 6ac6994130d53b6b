// One main for every test program: an offscreen QApplication (widget tests
// need one; the others do not mind) and the dialog recorder installed.
#include <QApplication>
#include <QtGlobal>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "common/workers.h"
#include "dialog_recorder.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    DialogRecorder::install();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Detached workers count themselves done a moment before their thread is
    // gone. The leak check at exit stops every thread, and a thread caught
    // half-way out makes it fail: let the last ones leave first.
    for (int i = 0; i < 500 && workers::running_detached() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return result;
}

// One main for every test program: an offscreen QApplication (widget tests
// need one; the others do not mind) and the dialog recorder installed.
#include <QApplication>
#include <QtGlobal>

#include <gtest/gtest.h>

#include "dialog_recorder.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    DialogRecorder::install();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// The main of every test program whose code needs a Qt application object on the test
// thread. LUMIVANE_QT_TEST_APP names its type: QCoreApplication for events and timers,
// QApplication for widgets. With LUMIVANE_QT_TEST_OFFSCREEN the widgets draw on Qt's
// offscreen platform, so no display is needed. See lumivane_use_qt_test_main.
#include <QApplication>
#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
#ifdef LUMIVANE_QT_TEST_OFFSCREEN
    qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    LUMIVANE_QT_TEST_APP app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

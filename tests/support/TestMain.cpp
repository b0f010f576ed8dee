#include <QApplication>

#include <gtest/gtest.h>

// One QApplication for every test: window tests need it, engine tests need an event loop. With
// QT_QPA_PLATFORM=offscreen no display is used.
int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                                                    : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

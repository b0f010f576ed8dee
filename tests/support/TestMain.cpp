#include <QCoreApplication>

#include <gtest/gtest.h>

// The core's tests: an event loop and nothing of the window's.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

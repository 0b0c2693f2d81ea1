/*
 * Sets the default surface format before QApplication exists, then returns GoogleTest's result.
 */
#include "core/controller/startup.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    tav::setDefaultSurfaceFormat();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

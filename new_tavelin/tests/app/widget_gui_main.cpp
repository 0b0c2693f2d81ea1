/*
 * Runs the linked GoogleTest cases under one QApplication, created first because widgets need it.
 */
#include "core/controller/startup.h"

#include <QApplication>
#include <QPalette>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setPalette(tav::darkPalette());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

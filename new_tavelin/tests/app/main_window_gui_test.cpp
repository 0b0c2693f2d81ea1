// The program's window on a real display server (run under Xvfb).
#include "core/app_controller.h"
#include "core/startup.h"
#include "glove/serial_port_list.h"
#include "mainwindow/main_window.h"
#include "view/hand_gl_view.h"
#include "../core/core_test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace tav {
namespace {

TEST(MainWindowGuiTest, StartsSignsInShowsPortsAndLogAndClosesCleanly)
{
    test::TempAppEnv env;
    QSettings().setValue("connection/left_port", "/dev/pts/77");
    QApplication::setPalette(darkPalette());

    int exitCode = -1;
    {
        AppController controller;
        QString error;
        ASSERT_TRUE(controller.initialize(&error)) << error.toStdString();
        EXPECT_TRUE(QFileInfo(env.usersDir() + "/默认用户").isDir());
        EXPECT_TRUE(controller.visualisationThread()->isRunning());

        auto window = std::make_unique<MainWindow>(&controller);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        EXPECT_EQ(window->size(), QSize(MainWindow::kWidthPx, MainWindow::kHeightPx));

        const auto* log = window->findChild<QPlainTextEdit*>("logView");
        ASSERT_NE(log, nullptr);
        const QString portLine = QStringLiteral("串口: %1 个").arg(listSerialPorts().size());
        EXPECT_TRUE(log->toPlainText().contains(portLine)) << log->toPlainText().toStdString();
        const auto* ports = window->findChild<QComboBox*>("portCombo");
        ASSERT_NE(ports, nullptr);
        EXPECT_EQ(ports->currentText(), "/dev/pts/77");

        QTest::qWait(200);
        const QString artefacts = QStringLiteral(TAV_TEST_ARTEFACTS_DIR);
        QDir().mkpath(artefacts);
        EXPECT_TRUE(window->grab().save(artefacts + "/main_window.png"));
        // The 3D view is a native OpenGL window: only a grab of the screen shows it.
        ASSERT_NE(window->handView(), nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->handView()->isReady(); }, 5000));
        QTest::qWait(200);
        EXPECT_TRUE(
            QGuiApplication::primaryScreen()->grabWindow(window->winId()).save(artefacts + "/main_window_screen.png"));

        QTimer::singleShot(0, window.get(), &QWidget::close);
        exitCode = QApplication::exec();
        window.reset();
    }
    EXPECT_EQ(exitCode, 0);
}

}  // namespace
}  // namespace tav

int main(int argc, char** argv)
{
    tav::setDefaultSurfaceFormat();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

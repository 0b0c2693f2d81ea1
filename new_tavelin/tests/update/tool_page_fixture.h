#pragma once

#include "core/controller/app_controller.h"
#include "glove/serial_port_list.h"
#include "glove_simulator.h"
#include "update/firmware/upgrade_serial_session.h"
#include "update/upgrade/about_tool_style.h"
#include "../core/core_test_support.h"
#include "../support/core_application.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace tav::test {

// A tool page's frame widgets, found by their object names.
struct FrameWidgets {
    explicit FrameWidgets(QWidget& page)
        : portBox(page.findChild<QComboBox*>("portBox")),
          connect(page.findChild<QPushButton*>("connectButton")),
          message(page.findChild<QLabel*>("messageLabel")),
          badge(page.findChild<QLabel*>("badgeLabel"))
    {
    }
    int messageTone() const { return toneOf(message, &messageStyleSheet); }
    int badgeTone() const { return toneOf(badge, &toolBadgeStyleSheet); }
    static int toneOf(const QLabel* label, QString (*sheet)(int))
    {
        for (int tone = 0; tone < 4; ++tone) {
            if (label->styleSheet() == sheet(tone)) {
                return tone;
            }
        }
        return -1;
    }

    QComboBox* portBox;
    QPushButton* connect;
    QLabel* message;
    QLabel* badge;
};

// The injected port list. An upgrade job checks the list on its session's thread while the
// test changes it on its own.
class LockedPortList {
public:
    LockedPortList& operator=(const QStringList& list)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        list_ = list;
        return *this;
    }
    void clear() { *this = QStringList(); }
    QStringList list() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return list_;
    }
    QString front() const { return list().front(); }

private:
    mutable std::mutex mutex_;
    QStringList list_;
};

// The real controller on a temporary home configured for the simulated glove's
// firmware, an injected port list, and the simulated glove on a pseudo-terminal
// for tests that connect.
class ToolPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setSerialPortListerForTesting([this] { return ports.list(); });
        sim::storeHostFirmwareSettings();
        controller = std::make_unique<AppController>();
    }

    void TearDown() override
    {
        controller.reset();
        setSerialPortListerForTesting({});
        glove.stop();
    }

    // Starts the simulated glove and lists it as the only port.
    void plugGlove()
    {
        std::string error;
        ASSERT_TRUE(glove.start(&error)) << error;
        ports = {QString::fromStdString(glove.devicePath())};
    }

    void selectPort(QWidget& page, const QString& port)
    {
        auto* box = page.findChild<QComboBox*>("portBox");
        box->setCurrentIndex(box->findText(port));
    }

    // Picks port in the page's box and clicks connect.
    void connectPage(QWidget& page, const QString& port)
    {
        selectPort(page, port);
        QTest::mouseClick(page.findChild<QPushButton*>("connectButton"), Qt::LeftButton);
    }

    static void saveScreenshot(QWidget& page, const QString& name)
    {
        const QString artefacts = QStringLiteral(TAV_TEST_ARTEFACTS_DIR);
        QDir().mkpath(artefacts);
        QTest::qWait(30);
        EXPECT_TRUE(page.grab().save(artefacts + "/" + name + ".png")) << name.toStdString();
    }

    fw::UpgradeSerialSession& session() { return controller->upgradeSession(); }

    TempAppEnv env;
    LockedPortList ports;
    sim::GloveSimulator glove;
    std::unique_ptr<AppController> controller;
};

}  // namespace tav::test

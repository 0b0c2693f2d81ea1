#pragma once

#include "core_application.h"
#include "firmware_fixture.h"
#include "glove_simulator.h"
#include "isolated_settings.h"
#include "simulated_glove_ports.h"
#include "update/firmware/upgrade_serial_session.h"

#include <QDir>
#include <QLocale>

#include <gtest/gtest.h>

#include <memory>

namespace tav::fw::test {

// What an upgrade page gives its service: the simulated glove on a pty under a
// stable name, the application's upgrade session and the page as port owner.
// Runs under a Chinese default locale; every target reboots into newVersion.
class UpgradePageFixture : public ::testing::Test {
protected:
    static constexpr quint32 kNewVersion = 0x00020003;

    static void SetUpTestSuite() { ensureCoreApplication(); }

    void SetUp() override
    {
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        ASSERT_TRUE(settings.isValid());
        glove.setStablePath(stablePath().toStdString());
        sim::BootBehaviour behaviour;
        behaviour.versionAfterUpgrade = kNewVersion;
        for (const int target : {0, 10, 11, 12, 13, 14, 15}) {
            glove.setBootBehaviour(target, behaviour);
        }
        std::string error;
        ASSERT_TRUE(glove.start(&error)) << error;
        listOnlySimulatedGlove(glove);
        session = std::make_unique<UpgradeSerialSession>();
        page = new QObject;
    }

    void TearDown() override
    {
        delete page;
        session.reset();
        setSerialPortListerForTesting({});
        glove.stop();
        QLocale::setDefault(QLocale::c());
    }

    QString stablePath() const { return QDir(settings.path()).filePath(QStringLiteral("glove")); }
    QString writeFirmware(const QString& name, const fixture::SyntheticFirmware& firmware)
    {
        const QString path = QDir(settings.path()).filePath(name);
        fixture::writeFile(path, fixture::encryptFirmware(fixture::syntheticPlaintext(firmware)));
        return path;
    }
    bool connectPort() { return session->open(page, stablePath(), 921600, nullptr); }

    tav::test::IsolatedSettings settings;
    sim::GloveSimulator glove;
    std::unique_ptr<UpgradeSerialSession> session;
    QObject* page = nullptr;
};

}  // namespace tav::fw::test

// Upgrades against the simulated glove on a real pseudo-terminal, in real time.
#include "update/firmware/serial_upgrade_engine.h"

#include "core_application.h"
#include "firmware_fixture.h"
#include "glove/serial_port_list.h"
#include "glove_simulator.h"
#include "simulated_glove_ports.h"
#include "isolated_settings.h"
#include "update/firmware/firmware_file.h"
#include "update/firmware/upgrade_serial_session.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>

namespace tav::fw {
namespace {

constexpr quint32 kNewVersion = 0x00010700;

// Gives each test a running simulated glove, a serial session and a small valid firmware file. The
// engine runs on the session's thread while the test thread pumps events, so the log lines are
// shared under a mutex.
class UpgradePtyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::ensureCoreApplication(); }

    void SetUp() override
    {
        ASSERT_TRUE(settings.isValid());
        // The device path lies inside the temporary settings folder, so it belongs to this test
        // alone.
        glove.setStablePath(stablePath().toStdString());
        sim::BootBehaviour behaviour;
        behaviour.versionAfterUpgrade = kNewVersion;
        glove.setBootBehaviour(0, behaviour);
        std::string error;
        ASSERT_TRUE(glove.start(&error)) << error;
        // Replaces the port lister for the length of the test; TearDown puts an empty one in its
        // place.
        test::listOnlySimulatedGlove(glove);
        session = std::make_unique<UpgradeSerialSession>();
        const QString path = QDir(settings.path()).filePath(QStringLiteral("small.firmware"));
        fixture::writeFile(path, fixture::encryptFirmware(fixture::syntheticPlaintext({2048, 0})));
        ASSERT_TRUE(validateFirmwareFile(path, &info, nullptr));
    }

    // The session goes first, while the glove at the other end of its port is still running.
    void TearDown() override
    {
        session.reset();
        setSerialPortListerForTesting({});
        glove.stop();
    }

    QString stablePath() const { return QDir(settings.path()).filePath(QStringLiteral("glove")); }

    // Runs one upgrade of the main controller on the session thread; onLine sees every log line there.
    bool upgrade(const std::function<void(const QString&)>& onLine = {})
    {
        if (!session->open(&owner, stablePath(), 921600, nullptr)) {
            return false;
        }
        bool finished = false;
        bool result = false;
        const bool started = session->start(
            &owner,
            [&](SerialIo& io) {
                SerialUpgradeEngine::Options options;
                options.firmwarePath = info.absolutePath;
                options.imageCrc = info.imageCrc;
                options.imageSize = info.imageSize;
                options.appOffset = info.appOffset;
                SerialUpgradeEngine::Callbacks callbacks;
                // Runs on the session thread. The lock covers the append alone and is released
                // before onLine is called, so that onLine may itself call lines() without a
                // deadlock.
                callbacks.log = [&](const QString& line) {
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        logged << line;
                    }
                    if (onLine) {
                        onLine(line);
                    }
                };
                // No cancel flag is passed, so these runs end by themselves.
                SerialUpgradeEngine engine(options, io, std::move(callbacks), nullptr);
                result = engine.run();
            },
            [&](bool, const QString&) { finished = true; }, nullptr);
        const QDeadlineTimer deadline(30000);
        // Pumps this thread's events in short steps so that work queued to it can run while the
        // upgrade goes on, for at most 30 seconds.
        while (started && !finished && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(1);
        }
        // The result is looked at only once finished is set; a failed start or an expired deadline
        // gives false.
        return finished && result;
    }

    QStringList lines()
    {
        // Returns a copy made under the lock, because the session thread may be appending at the
        // same time.
        std::lock_guard<std::mutex> lock(mutex);
        return logged;
    }

    tav::test::IsolatedSettings settings;
    sim::GloveSimulator glove;
    std::unique_ptr<UpgradeSerialSession> session;
    QObject owner;
    FirmwareImageInfo info;
    std::mutex mutex;
    QStringList logged;
};

TEST_F(UpgradePtyTest, MainControllerUpgradeCompletes)
{
    EXPECT_TRUE(upgrade()) << lines().join('\n').toStdString();
    // Checks the device as well as the engine's verdict: the staged image must have the file's CRC
    // and the glove must report the new version.
    EXPECT_EQ(glove.stagedImageCrc(0), info.imageCrc);
    EXPECT_EQ(glove.appVersion(0), kNewVersion);
    EXPECT_TRUE(lines().contains(QStringLiteral("APP version detected: %1").arg(kNewVersion)));
}

TEST_F(UpgradePtyTest, ReplugDuringSyncResynchronises)
{
    sim::BootBehaviour deaf;
    deaf.enters = false;  // no bootloader until the glove is power-cycled
    deaf.versionAfterUpgrade = kNewVersion;
    // Replaces the behaviour given in SetUp, before the upgrade starts, so the first sync round
    // meets a glove that does not enter its bootloader.
    glove.setBootBehaviour(0, deaf);
    std::thread replug;
    const bool ok = upgrade([&](const QString& line) {
        // The first enter command is the trigger: the glove is told to enter from now on, then
        // unplugged for a moment.
        if (line.startsWith(QStringLiteral("BootLoader sync round 1: send enter"))) {
            sim::BootBehaviour fixed = deaf;
            fixed.enters = true;
            glove.setBootBehaviour(0, fixed);
            // Replugging has its own thread because this handler runs inside the engine's log
            // callback, and the engine would stand still for as long as the call took.
            replug = std::thread([this] {
                std::string error;
                EXPECT_TRUE(glove.replug(300, &error)) << error;
            });
        }
    });
    // The thread exists only if the trigger line was logged. It must be joined before the
    // assertions, since destroying a joinable std::thread terminates the program.
    if (replug.joinable()) {
        replug.join();
    }
    const QStringList all = lines();
    EXPECT_TRUE(ok) << all.join('\n').toStdString();
    const qsizetype lost = all.indexOf(QStringLiteral("串口已断开，等待重新插拔 USB（插上后自动重新同步）"));
    const qsizetype reopened = all.indexOf(QStringLiteral("串口已重新打开：%1（USB reconnect）").arg(stablePath()));
    const qsizetype resync = all.indexOf(QStringLiteral("串口已恢复，立即重新同步 BootLoader"));
    // indexOf gives -1 for a missing line. With the first index known to be 0 or more, the two
    // strict comparisons below also prove that the later lines exist.
    ASSERT_GE(lost, 0);
    EXPECT_GT(reopened, lost);
    EXPECT_GT(resync, reopened);
    // The round count goes on after the re-plug.
    EXPECT_TRUE(all.mid(resync).join('\n').contains(QStringLiteral("BootLoader sync round 2: send enter")));
    EXPECT_EQ(glove.appVersion(0), kNewVersion);
}

}  // namespace
}  // namespace tav::fw

// Whole upgrade runs against the simulated glove's device model on simulated time.
#include "update/firmware/serial_upgrade_engine.h"

#include "firmware_fixture.h"
#include "glove_device.h"
#include "isolated_settings.h"
#include "simulated_clock.h"
#include "simulated_glove_io.h"
#include "update/firmware/boot_frames.h"
#include "update/firmware/firmware_file.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace tav::fw::test {
namespace {

namespace fx = fixture;
using sim::BootBehaviour;
using sim::ReceivedCommand;

// Logged and reported in decimal: 0x00020001 is 2 * 65536 + 1 = 131073.
constexpr quint32 kNewVersion = 0x00020001;

// Holds everything one upgrade needs: a firmware file, a device model, a port and a clock, plus a
// record of what the engine reported. Build it, change behaviour() or set the hooks, call
// applyBehaviour(), then run() and inspect the records. The records and the cancel flag are not
// reset, so each run needs its own object.
struct UpgradeRun {
    explicit UpgradeRun(int targetMode, qint64 plainBytes = 4096)
    {
        // The constructor uses EXPECT because the ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_TRUE(settings.isValid());
        path = QDir(settings.path()).filePath(QStringLiteral("glove.firmware"));
        fx::writeFile(path, fx::encryptFirmware(fx::syntheticPlaintext({plainBytes, 0})));
        // Validation also fills info, and the engine's CRC, size and offset are taken from there,
        // so they match the file just written.
        EXPECT_TRUE(validateFirmwareFile(path, &info, nullptr));
        options.firmwarePath = path;
        options.imageCrc = info.imageCrc;
        options.imageSize = info.imageSize;
        options.appOffset = info.appOffset;
        options.targetMode = targetMode;
        // Nodes, meaning any mode from 1 up, get compact frames; the main controller, mode 0, does
        // not.
        options.compactFrames = targetMode >= 1;
        applyBehaviour();
    }

    // The target's misbehaviour, handed to the device by applyBehaviour.
    BootBehaviour& behaviour() { return behaviour_; }
    // Call this after changing behaviour() and before run(). The constructor has already applied
    // the defaults once, and later changes need another call.
    void applyBehaviour() { device.setBootBehaviour(options.targetMode, behaviour_); }

    // Each callback records its value first and then calls the test's hook. The hooks run inside
    // the engine's own call, which lets a test cancel or unplug at an exact point of the run.
    bool run()
    {
        SerialUpgradeEngine::Callbacks callbacks;
        callbacks.progress = [this](int p) {
            progress << p;
            if (onProgress) {
                onProgress(p);
            }
        };
        callbacks.log = [this](const QString& line) {
            logged << line;
            if (onLog) {
                onLog(line);
            }
        };
        callbacks.appVersion = [this](const QString& v) { versions << v; };
        SerialUpgradeEngine engine(options, io, std::move(callbacks), &cancel);
        return engine.run();
    }

    // Matches whole lines, while countPrefix also accepts lines whose ending varies, such as those
    // carrying a read sample.
    int count(const QString& line) const { return static_cast<int>(logged.count(line)); }
    int countPrefix(const QString& prefix) const
    {
        return static_cast<int>(std::count_if(logged.begin(), logged.end(),
                                              [&](const QString& l) { return l.startsWith(prefix); }));
    }
    // The lines appear in this order (others may come between).
    bool inOrder(const QStringList& lines) const
    {
        qsizetype at = 0;
        for (const QString& line : lines) {
            at = logged.indexOf(line, at);
            if (at < 0) {
                ADD_FAILURE() << "missing or out of order: " << line.toStdString();
                return false;
            }
            // Moves past the hit, so a line listed twice must also have been logged twice. Three
            // equal entries in the fault table therefore prove three failed attempts.
            ++at;
        }
        return true;
    }
    std::vector<ReceivedCommand> frames(std::uint16_t code) const
    {
        std::vector<ReceivedCommand> out;
        for (const ReceivedCommand& c : device.receivedCommands()) {
            // Text commands and tokens are recorded in the same list, so the kind is checked along
            // with the code.
            if (c.kind == ReceivedCommand::Kind::Frame && c.code == code) {
                out.push_back(c);
            }
        }
        return out;
    }

    tav::test::IsolatedSettings settings;
    // The clock and the device must be declared before io, which is built from both.
    SimulatedClock clock;
    sim::GloveDevice device{streamingGlove()};
    SimulatedGloveIo io{clock, device};
    QString path;
    FirmwareImageInfo info;
    SerialUpgradeEngine::Options options;
    BootBehaviour behaviour_{.versionAfterUpgrade = kNewVersion};
    std::atomic<bool> cancel{false};
    QList<int> progress;
    QStringList logged;
    QStringList versions;
    std::function<void(int)> onProgress;
    std::function<void(const QString&)> onLog;

    // The glove streams from the start, so that tests can tell whether the engine stops the
    // stream. The function is static because it is called while the members are still being
    // initialised.
    static sim::GloveSimulatorOptions streamingGlove()
    {
        sim::GloveSimulatorOptions o;
        o.streamingAtStart = true;
        return o;
    }
};

TEST(UpgradeEngine, CompletesForTheMainControllerAndANode)
{
    for (const int target : {0, 12}) {
        SCOPED_TRACE(target);
        UpgradeRun r(target);
        ASSERT_TRUE(r.run()) << r.logged.join('\n').toStdString();
        EXPECT_EQ(r.device.stagedImageCrc(target), r.info.imageCrc);
        EXPECT_EQ(r.versions, QStringList{QString::number(kNewVersion)});
        EXPECT_EQ(r.device.appVersion(target), kNewVersion);
        // Passthrough is left again after the completion line, so the same text stands both before
        // "Serial upgrade completed" and at the very end.
        EXPECT_EQ(r.logged.back(), QStringLiteral("Exit HC32 passthrough mode"));
        EXPECT_TRUE(r.inOrder({"BootLoader sync succeeded", "Verifying firmware CRC",
                               QStringLiteral("CRC passed, committing %1 bytes from RAM to APP flash").arg(r.info.imageSize),
                               "Waiting for APP version after reboot", QStringLiteral("APP version detected: %1").arg(kNewVersion),
                               "Exit HC32 passthrough mode", "Serial upgrade completed"}));
        EXPECT_EQ(r.progress.back(), 100);

        const auto chunks = r.frames(boot_command::kData);
        // Divides rounding up: an image of 4096 bytes takes 4 chunks, one of 4097 bytes would take
        // 5.
        ASSERT_EQ(chunks.size(), static_cast<size_t>((r.info.imageSize + 1023) / 1024));
        // A frame adds 17 bytes to its data, so a full chunk gives 1024 + 17 = 1041. With compact
        // frames an image shorter than 1024 bytes would give a smaller first frame.
        const qsizetype expectedBytes = target == 0 ? 1041 : qMin<qint64>(1024, r.info.imageSize) + 17;
        EXPECT_EQ(chunks.front().frame.size(), expectedBytes);

        const auto commands = r.device.receivedCommands();
        const auto firstEnter = std::find_if(commands.begin(), commands.end(),
                                             [](const ReceivedCommand& c) { return c.code == boot_command::kEnterBootloader; });
        // Looks only at what came before the first enter command: the stream has to be stopped by
        // then for the main controller, and that text command must not appear there for a node.
        const bool streamStopped = std::any_of(commands.begin(), firstEnter,
                                               [](const ReceivedCommand& c) { return c.text == "AT+PC_STREAM=NO"; });
        EXPECT_EQ(streamStopped, target == 0);
        // A node's single sync round shows up as 30 tokens, so an unexpected second round would
        // raise the number. The main controller is entered without any.
        const auto tokens = std::count_if(commands.begin(), commands.end(), [](const ReceivedCommand& c) {
            return c.kind == ReceivedCommand::Kind::Token;
        });
        EXPECT_EQ(tokens, target == 0 ? 0 : 30);  // one round
    }
}

TEST(UpgradeEngine, LeavesPassthroughThreeTimesOnSuccess)
{
    UpgradeRun r(0);
    ASSERT_TRUE(r.run());
    EXPECT_EQ(r.count("Exit HC32 passthrough mode"), 3);
    const auto selects = r.frames(boot_command::kPassthroughSelect);
    // Three exits of five frames each make 15. The count also shows that a mode 0 upgrade sends no
    // other select frames, and the loop checks that each one carries mode 0.
    ASSERT_EQ(selects.size(), 15u);
    for (const auto& frame : selects) {
        EXPECT_EQ(frame.frame, makeCommandFrame(boot_command::kPassthroughSelect, 0, 0, 0, 0, 0, 0));
    }
}

TEST(UpgradeEngine, ProgressOfATwoChunkImage)
{
    // 1040 bytes: chunks of 1024 and 16 bytes; the version reply comes 3.3 s late.
    UpgradeRun r(0, 1040);
    // The chunk sizes and progress values below hold for exactly this image size, so the test
    // stops here if the file gives another.
    ASSERT_EQ(r.info.imageSize, 1040);
    r.behaviour().versionReplyDelayMs = 3300;
    r.applyBehaviour();
    ASSERT_TRUE(r.run());
    const auto chunks = r.frames(boot_command::kData);
    ASSERT_EQ(chunks.size(), 2u);
    // Data frames: 1024 data bytes from byte 6, then the offset and the length.
    const auto trailer = [](const QByteArray& frame, int at) {
        // Reads the low two bytes of a little-endian field, enough for the values here, which go
        // up to 1024. The cast to quint8 keeps bytes of 0x80 and above from being sign-extended.
        // Offset and length start 4 bytes apart.
        return static_cast<quint32>(static_cast<quint8>(frame[6 + 1024 + at])) |
               static_cast<quint32>(static_cast<quint8>(frame[6 + 1024 + at + 1])) << 8;
    };
    EXPECT_EQ(trailer(chunks[0].frame, 0), 0u);
    EXPECT_EQ(trailer(chunks[0].frame, 4), 1024u);
    EXPECT_EQ(trailer(chunks[1].frame, 0), 1024u);
    // The second chunk holds 16 bytes, yet its trailer is found at the same place as the first
    // one's: a main controller frame keeps the full 1024-byte data area.
    EXPECT_EQ(trailer(chunks[1].frame, 4), 16u);
    EXPECT_EQ(r.count("Uploading firmware to BootLoader RAM staging area"), 1);
    // The 78 agrees with 1024 of 1040 bytes on a scale to 80: 1024 * 80 / 1040 = 78.77, cut to a
    // whole number. The 80 stands twice because the engine reports it twice and the record keeps
    // repeats.
    EXPECT_EQ(r.progress, (QList<int>{0, 1, 78, 80, 80, 81, 82, 83, 100}));
}

// Each row gives the device a fault or the run a hook, then states the result, lines that must
// come in order, lines that must be absent and the very last line. The last line matters because
// it shows how the run ended and whether passthrough was left afterwards.
TEST(UpgradeEngine, FaultTable)
{
    struct Case {
        const char* name;
        int target;
        std::function<void(UpgradeRun&)> setUp;
        bool ok;
        QStringList linesInOrder;
        QStringList absent;
        QString lastLine;
    };
    // Logged when a sync round ends without success and the engine is going to try again or give
    // up.
    const QString stuckRound = QStringLiteral("BootLoader sync not ready; keep current serial port and baud, then retry");
    const Case cases[] = {
        {"ack at the first GetSync", 0, [](UpgradeRun&) {}, true,
         {"BootLoader sync round 1: send enter command 3 times at selected baud 921600",
          "BootLoader sync round 1: try GetSync up to 5 times", "BootLoader sync succeeded"},
         {"BootLoader sync round 2: send enter command 3 times at selected baud 921600"}, "Exit HC32 passthrough mode"},
        {"bytes but never an ack", 0, [](UpgradeRun& r) { r.behaviour().junkInsteadOfAck = true; }, false,
         {"GetSync has no OK ACK: round 1, attempt 1/5, read sample [13 37 13 37]",
          "BootLoader sync round 8: try GetSync up to 5 times", stuckRound},
         {"BootLoader sync round 9: send enter command 3 times at selected baud 921600",
          "设备完全无回应，转入守候模式：请重新插拔 USB 供电，插上瞬间将自动重新同步（按停止可退出）"},
         "BootLoader sync failed"},
        {"ack on the third resend", 12, [](UpgradeRun& r) { r.behaviour().dropProgramAcks = 3; }, true,
         {"Offset 0 has no program ACK, resend current chunk", "Resend chunk at offset 0, attempt 1/100",
          "Offset 0 got program ACK after resend attempt 3", "Serial upgrade completed"},
         {"Resend chunk at offset 0, attempt 2/100", "Resend chunk at offset 0, attempt 3/100"},
         "Exit HC32 passthrough mode"},
        {"an ack for another offset does not count", 0, [](UpgradeRun& r) { r.behaviour().wrongOffsetAcks = 1; },
         true,
         {"Offset 0 has no program ACK, resend current chunk", "Offset 0 got program ACK after resend attempt 1"}, {},
         "Exit HC32 passthrough mode"},
        {"commit refused once", 0, [](UpgradeRun& r) { r.behaviour().commitRefusals = 1; }, true,
         {"APP flash commit failed", "Preparing 240K RAM staging area and erasing target APP sectors",
          "Serial upgrade completed"},
         {}, "Exit HC32 passthrough mode"},
        {"commit refused with 19 in every attempt", 0,
         [](UpgradeRun& r) {
             // The row above recovers from one refusal. Three refusals use up all the attempts, as
             // the three failure lines show, and the run ends without asking for the version.
             r.behaviour().commitRefusals = 3;
             r.behaviour().commitRefusalCode = 19;
         },
         false, {"APP flash commit failed", "APP flash commit failed", "APP flash commit failed"},
         {"Waiting for APP version after reboot"}, "Exit HC32 passthrough mode"},
        {"CRC 0", 0, [](UpgradeRun& r) { r.behaviour().crcZero = true; }, false,
         {"CRC verify failed", "CRC verify failed", "CRC verify failed"}, {"Serial upgrade completed"},
         "Exit HC32 passthrough mode"},
        {"cancel during the upload", 0,
         [](UpgradeRun& r) {
             // The hook is stored in the run it refers to, so the reference stays valid for as
             // long as the hook can be called.
             r.onLog = [&r](const QString& line) {
                 if (line == "Uploading firmware to BootLoader RAM staging area") {
                     // Cancels from inside the log call that announces the upload, before the
                     // image can be verified. Passthrough must still be left before the final
                     // line.
                     r.cancel = true;
                 }
             };
         },
         false, {"Uploading firmware to BootLoader RAM staging area", "Exit HC32 passthrough mode"},
         {"Verifying firmware CRC"}, "Serial upgrade cancelled"},
        {"cancel during the version query", 0,
         [](UpgradeRun& r) {
             // A reply 60 seconds late keeps the version query waiting until the hook below
             // cancels it.
             r.behaviour().versionReplyDelayMs = 60000;
             // Keeps the flag set once it is true; a plain comparison would clear it again at the
             // next progress value.
             r.onProgress = [&r](int p) { r.cancel = r.cancel || p == 82; };
         },
         false, {"Waiting for APP version after reboot"},
         {"Retry APP version query with a fresh serial session", "Serial upgrade cancelled"},
         "APP version query failed after reboot"},
        {"version never read after a good commit", 0,
         [](UpgradeRun& r) { r.behaviour().versionReplyDelayMs = 60000; }, false,
         {"Waiting for APP version after reboot", "Retry APP version query with a fresh serial session"},
         {"Serial upgrade completed"}, "APP version query failed after reboot"},
        {"port absent at the start, then cancelled", 0,
         [](UpgradeRun& r) {
             // Unplugs from time 0 for 2^30 ms, more than 12 simulated days, so the port does not
             // return during the run.
             r.io.unplugAt(0, 1 << 30);
             // The first log line cancels the run. Since the port stays away, nothing else would
             // end this wait.
             r.onLog = [&r](const QString&) { r.cancel = true; };
         },
         false, {"串口未连接，等待重新插拔 USB（插上后自动开始同步）"}, {}, "Serial upgrade cancelled"},
        {"firmware file gone", 0, [](UpgradeRun& r) { QFile::remove(r.path); }, false, {"BootLoader sync succeeded"},
         {}, "Open firmware file failed"},
    };
    // Each row gets its own UpgradeRun, so faults, hooks and the cancel flag do not carry over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpgradeRun r(c.target);
        c.setUp(r);
        // Has to follow setUp, because changes made through behaviour() reach the device by this
        // call.
        r.applyBehaviour();
        EXPECT_EQ(r.run(), c.ok) << r.logged.join('\n').toStdString();
        EXPECT_TRUE(r.inOrder(c.linesInOrder));
        for (const QString& line : c.absent) {
            // Compares whole lines, so a line that differs only in its round or attempt number
            // does not match.
            EXPECT_FALSE(r.logged.contains(line)) << line.toStdString();
        }
        // Stops here when nothing was logged, since back() must not be called on an empty list.
        ASSERT_FALSE(r.logged.isEmpty());
        EXPECT_EQ(r.logged.back(), c.lastLine);
    }
}

// Silence and junk part ways after round 8: a glove that sends bytes without an ack makes the run
// fail, as the fault table shows, while a glove that sends nothing puts the engine into standby,
// which lasts until it is cancelled.
TEST(UpgradeEngine, SilentGloveFallsIntoStandbyUntilCancelled)
{
    UpgradeRun r(0);
    r.device.setSilent(true);
    r.onLog = [&r](const QString& line) {
        // Cancelling at the start of round 11 lets rounds 9 and 10 pass as complete standby
        // rounds. The flag stays set through the lines that follow.
        r.cancel = r.cancel || line.startsWith("BootLoader sync round 11:");
    };
    EXPECT_FALSE(r.run());
    for (int round = 1; round <= 8; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(r.count(QStringLiteral("BootLoader sync round %1: try GetSync up to 5 times").arg(round)), 1);
        // Each normal round makes five GetSync attempts and logs each failure. The prefix is
        // matched because the rest of the line varies with the attempt.
        EXPECT_EQ(r.countPrefix(QStringLiteral("GetSync has no OK ACK: round %1, attempt").arg(round)), 5);
    }
    EXPECT_EQ(r.count("设备完全无回应，转入守候模式：请重新插拔 USB 供电，插上瞬间将自动重新同步（按停止可退出）"), 1);
    // Standby rounds keep sending the enter command and counting up, but log neither the GetSync
    // announcement nor its failures.
    EXPECT_EQ(r.countPrefix("BootLoader sync round 9: try GetSync"), 0);
    EXPECT_EQ(r.countPrefix("GetSync has no OK ACK: round 9"), 0);
    EXPECT_EQ(r.count("BootLoader sync round 10: send enter command 3 times at selected baud 921600"), 1);
    // Rounds 1 to 7 and the standby rounds say they retry; round 8 enters standby instead.
    EXPECT_EQ(r.count("BootLoader sync not ready; keep current serial port and baud, then retry"), 7 + 2);
    EXPECT_EQ(r.logged.back(), QStringLiteral("Serial upgrade cancelled"));
    // Progress is reported once, as 0, because the run never gets past synchronising.
    EXPECT_EQ(r.progress, QList<int>{0});
}

TEST(UpgradeEngine, ReplugDuringSyncKeepsTheRoundCount)
{
    UpgradeRun r(12);
    r.behaviour().enters = false;  // the node ignores us until it is power-cycled
    r.onLog = [&r](const QString& line) {
        if (line.startsWith("BootLoader sync round 3: send enter")) {
            // Unplugs at the current simulated time, in the middle of round 3, and for 500 ms. The
            // engine must notice the loss, reopen the port and go on with round 4 instead of
            // starting again at 1.
            r.io.unplugAt(r.clock.nowMs(), 500);
            // Works on a copy and gives it straight to the device, so the node that returns after
            // the power cycle enters its bootloader.
            BootBehaviour fixed = r.behaviour();
            fixed.enters = true;
            r.device.setBootBehaviour(12, fixed);
        }
    };
    // Hands over the deaf behaviour set above; without this call the node would still have the
    // default one and could sync before round 3.
    r.applyBehaviour();
    EXPECT_TRUE(r.run()) << r.logged.join('\n').toStdString();
    EXPECT_TRUE(r.inOrder({"BootLoader sync round 3: send enter command 3 times at selected baud 921600",
                           "串口已断开，等待重新插拔 USB（插上后自动重新同步）", "串口已重新打开：ttySIM0（USB reconnect）",
                           "串口已恢复，立即重新同步 BootLoader",
                           "BootLoader sync round 4: send enter command 3 times at selected baud 921600",
                           "BootLoader sync succeeded", "Serial upgrade completed"}));
    // The port was lost: the standby keeps the GetSync lines out from then on.
    EXPECT_EQ(r.countPrefix("BootLoader sync round 4: try GetSync"), 0);
}

}  // namespace
}  // namespace tav::fw::test

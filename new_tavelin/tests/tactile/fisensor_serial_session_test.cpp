/*
 * Checks which port texts are accepted and how a session on a serial port behaves, with
 * pseudo-terminals in place of a sensor. The first two tests deal with names alone: text to device
 * path, port equality and list order. The session tests that open a port wait with reaches or
 * waitUntil, because start reports its outcome through status(), and then compare a status
 * snapshot. Bytes go in through PtyDevice as encoded frames and come back as counters and the
 * newest taxel frame. Writing begins once the session is Connected.
 */
#include "glove/serial_port_list.h"
#include "platform/raw_serial_port.h"
#include "pty_device.h"
#include "tactile/fisensor/serial_session.h"
#include "tactile_test_support.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace fisensor {
namespace {

using tactile::SessionState;
using tactile::sim::PtyDevice;
using tactile::test::reaches;
using tactile::test::waitUntil;

// Taxel i holds seed + i modulo 256: seed 250 gives 250 to 255 and then 0 at i = 6. Frames with
// different seeds differ in every taxel, so a stale frame cannot pass for the expected one.
TaxelFrame rampFrame(std::uint8_t seed)
{
    TaxelFrame taxels{};
    for (std::size_t i = 0; i < taxels.size(); ++i) {
        taxels[i] = static_cast<std::uint8_t>(seed + i);
    }
    return taxels;
}

QByteArray wireOf(const TaxelFrame& taxels)
{
    const auto frame = encodeFrame(taxels);
    // The QByteArray copies the bytes, so the result stays valid after the local frame is gone.
    return QByteArray(reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size()));
}

TEST(TactilePortNames, DevicePathsFollowTheLinuxNamingRule)
{
    struct Case {
        const char* text;
        const char* device;  // "" when refused
    } const kCases[] = {
        {"ttyUSB0", "/dev/ttyUSB0"},
        {"ttyACM12", "/dev/ttyACM12"},
        {"ttyS3", "/dev/ttyS3"},
        {"rfcomm0", "/dev/rfcomm0"},
        {"TTYUSB0", ""},
        {"/dev/pts/7", "/dev/pts/7"},
        {"/dev/serial/by-id/usb-x", "/dev/serial/by-id/usb-x"},
        {"", ""},
        {"COM3", ""},
        {"com3", ""},
        {"ttyUSB0x", ""},
        {"ttyUSB", ""},
        {"../ttyUSB0", ""},
        {"/dev/", ""},
        {"/dev/../etc/passwd", ""},
        {"/dev/pts/../../tmp/x", ""},
        {"/dev//ttyUSB0", ""},
        {"/tmp/ttyUSB0", ""},
        {"dev/ttyUSB0", ""},
    };
    for (const Case& c : kCases) {
        // QString compares null and empty as equal, so a refusal may return either.
        EXPECT_EQ(tav::RawSerialPort::devicePath(QString::fromUtf8(c.text)), QString::fromUtf8(c.device)) << c.text;
    }
    // A bare name and its /dev path are one port, but letter case still counts, as in Linux file
    // names.
    EXPECT_TRUE(tactile::samePort("ttyUSB0", "/dev/ttyUSB0"));
    EXPECT_FALSE(tactile::samePort("ttyUSB0", "ttyusb0"));
    EXPECT_FALSE(tactile::samePort("ttyUSB0", "ttyUSB1"));
}

TEST(TactilePortNames, ListIsSortedNaturally)
{
    // Plain string order would put ttyUSB10 before ttyUSB2; the expected list compares the digits
    // as numbers.
    tav::setSerialPortListerForTesting([] { return QStringList{"ttyUSB10", "ttyACM0", "ttyUSB2", "ttyUSB1"}; });
    EXPECT_EQ(tactile::listComPorts(), (QStringList{"ttyACM0", "ttyUSB1", "ttyUSB2", "ttyUSB10"}));
    tav::setSerialPortListerForTesting([] { return QStringList{}; });
    EXPECT_TRUE(tactile::listComPorts().isEmpty());
    // An empty lister replaces the fake one, so that it does not carry over into later tests.
    tav::setSerialPortListerForTesting({});
}

TEST(FiSensorSession, RefusedPortTextsFailBeforeAnythingIsOpened)
{
    // Each text reaches a live terminal if it were opened, so a refusal proves nothing was.
    PtyDevice device;
    ASSERT_TRUE(device.isOpen());
    QTemporaryDir dir;
    // The link's last part is a valid port name, but its directory is not under /dev.
    const QString outsideLink = dir.filePath(QStringLiteral("ttyUSB0"));
    ASSERT_TRUE(QFile::link(device.path(), outsideLink));
    // For /dev/pts/7 this yields 7, and the last text in the loop becomes /dev/pts/../pts/7, the
    // same device reached through "..".
    const QString name = device.path().section(QLatin1Char('/'), -1);
    for (const QString& text : {QString(), QStringLiteral("COM3"), QStringLiteral("ttyUSB0x"), outsideLink,
                                QStringLiteral("/dev/pts/../pts/") + name}) {
        SerialSession session;
        session.start(text);
        ASSERT_TRUE(reaches(session, SessionState::Failed)) << text.toStdString();
        const SessionStatus s = session.status();
        EXPECT_EQ(s.errorText, QStringLiteral("请输入有效串口，例如 ttyUSB0")) << text.toStdString();
        EXPECT_EQ(s.portName, text);
    }
}

TEST(FiSensorSession, OpenAndSetupFailuresNameTheSystemError)
{
    // The numbers in the texts are errno values: 2 is ENOENT, 25 is ENOTTY. /dev/null does open,
    // so it fails at the later terminal setup. The message repeats the port as it was given, hence
    // ttyUSB987 without /dev/.
    struct Case {
        QString port;
        QString text;
    } const kCases[] = {
        {"/dev/tav-no-such-port", "无法打开 /dev/tav-no-such-port（错误 2），请检查连接或串口占用"},
        {"ttyUSB987", "无法打开 ttyUSB987（错误 2），请检查连接或串口占用"},
        {"/dev/null", "串口不支持 1500000 / 8N1（错误 25）"},  // not a terminal
    };
    for (const Case& c : kCases) {
        SerialSession session;
        session.start(c.port);
        ASSERT_TRUE(reaches(session, SessionState::Failed)) << c.port.toStdString();
        EXPECT_EQ(session.status().errorText, c.text);
    }
}

TEST(FiSensorSession, KeepsTheNewestFrameAndCountsTheStream)
{
    PtyDevice device;
    SerialSession session;
    session.start(device.path());
    ASSERT_TRUE(reaches(session, SessionState::Connected));

    QByteArray stream = QByteArray("\x01\x02\xAA\x07", 4);  // 4 dropped before the first frame
    constexpr int kFrames = 40;
    for (int i = 0; i < kFrames; ++i) {
        stream += wireOf(rampFrame(static_cast<std::uint8_t>(i)));
    }
    device.writeInBackground(stream, 997);
    ASSERT_TRUE(waitUntil([&] { return session.status().frames == kFrames; }));
    device.waitForWriter();

    const SessionStatus s = session.status();
    EXPECT_EQ(s.state, SessionState::Connected);
    // The last frame has seed 39, so its first taxel is 39.
    EXPECT_EQ(s.frame, rampFrame(kFrames - 1));
    // Dropped bytes count as received too: 4 + 40 × 1129 = 45164.
    EXPECT_EQ(s.bytesReceived, static_cast<std::uint64_t>(stream.size()));
    EXPECT_EQ(s.droppedBytes, 4U);
    EXPECT_EQ(s.trailerErrors, 0U);
    EXPECT_GT(s.lastFrameNs, 0);
    EXPECT_LE(s.lastFrameNs, tactile::steadyNowNs());

    session.stop();
    // Stopping resets the whole status, port name included, whereas a failure keeps the counters.
    const SessionStatus stopped = session.status();
    EXPECT_EQ(stopped.state, SessionState::Disconnected);
    EXPECT_EQ(stopped.frames, 0U);
    EXPECT_TRUE(stopped.portName.isEmpty());
}

TEST(FiSensorSession, UnpluggedDeviceFailsWithTheDisconnectTextAndKeepsCounters)
{
    PtyDevice device;
    SerialSession session;
    session.start(device.path());
    ASSERT_TRUE(reaches(session, SessionState::Connected));
    ASSERT_TRUE(device.write(wireOf(rampFrame(9))));
    // The frame must be counted before the unplug, or it could be lost with the device.
    ASSERT_TRUE(waitUntil([&] { return session.status().frames == 1; }));

    device.unplug();
    ASSERT_TRUE(reaches(session, SessionState::Failed));
    const SessionStatus s = session.status();
    EXPECT_EQ(s.errorText, QStringLiteral("串口已断开（错误 5）"));
    // The taxels fall back to zero on failure, so old pressure values are not taken for live ones.
    EXPECT_EQ(s.frame, TaxelFrame{});
    EXPECT_EQ(s.frames, 1U);
    EXPECT_EQ(s.bytesReceived, 1129U);
    EXPECT_EQ(s.portName, device.path());

    // A new start begins from the default status.
    PtyDevice second;
    // The failed session is started again without a stop() in between.
    session.start(second.path());
    ASSERT_TRUE(reaches(session, SessionState::Connected));
    EXPECT_EQ(session.status().frames, 0U);
    EXPECT_TRUE(session.status().errorText.isEmpty());
}

TEST(FiSensorSession, StopOfAnIdleSessionLeavesItDisconnected)
{
    SerialSession session;
    session.stop();
    EXPECT_EQ(session.status().state, SessionState::Disconnected);
}

}  // namespace
}  // namespace fisensor

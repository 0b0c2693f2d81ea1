/*
 * Pins down the bytes exchanged with the glove and the error texts callers see. The checksum and
 * factory frame are checked on their own, then the operations are called without an open port, and
 * finally commands go to a simulated glove that records what it received. That glove receives on
 * its own time, so tests wait for a number of commands before looking at them.
 */
#include "glove/glove_command_protocol.h"
#include "glove/glove_texts.h"
#include "simulated_glove_fixture.h"

#include <gtest/gtest.h>

namespace tav {
namespace {

std::uint32_t crcOf(const QByteArray& bytes)
{
    return gloveCrc32(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size()),
                      kGloveCrcSeed);
}

TEST(GloveCrc32, CheckValuesFromSeedOne)
{
    EXPECT_EQ(crcOf("abc"), 0xCBA7F2E7u);
    EXPECT_EQ(crcOf(QByteArray("\xAA", 1)), 0x41047A60u);
    // Empty input gives back the seed, so no final inversion is applied to the checksum.
    EXPECT_EQ(crcOf({}), 1u);
}

TEST(GloveFrames, FactoryFrameLayout)
{
    // 18 bytes are two of header, two of code, two of length, eight of payload and four of
    // checksum. Code and length go low byte first: 0x75F9 is sent as F9 75. The explicit 8 is
    // needed because the payload contains zero bytes.
    const QByteArray frame = buildFactoryFrame(0x75F9, QByteArray("\x00\x04\x00\x00\x00\x04\x00\x00", 8));
    ASSERT_EQ(frame.size(), 18);
    EXPECT_EQ(frame.left(6), QByteArray("\xAA\x55\xF9\x75\x08\x00", 6));
    // The checksum covers header through payload, 14 bytes. Each byte is made unsigned first,
    // since a negative char would spread its sign over the higher bits.
    EXPECT_EQ(crcOf(frame.left(14)), static_cast<std::uint32_t>(static_cast<std::uint8_t>(frame[14]) |
                                                                 static_cast<std::uint8_t>(frame[15]) << 8 |
                                                                 static_cast<std::uint8_t>(frame[16]) << 16 |
                                                                 static_cast<std::uint8_t>(frame[17]) << 24));
}

TEST(GloveCommands, MissingPortFailsEveryOperation)
{
    // The old text shows that each failure replaces the caller's error instead of leaving it.
    QString error = "stale";
    EXPECT_TRUE(sendCommandAndWait(nullptr, 1, {}, 0xFF, 100, &error).isEmpty());
    EXPECT_EQ(error, gloveText(GloveText::PortClosed));
    error = "stale";
    EXPECT_TRUE(readReplyFrame(nullptr, 0xFF, 100, &error).isEmpty());
    EXPECT_EQ(error, gloveText(GloveText::PortClosed));
    EXPECT_FALSE(writeAtCommand(nullptr, glove_at::kStopStream));
    EXPECT_FALSE(writeFrame(nullptr, "x", 1));

    SerialPort closedPort;
    EXPECT_TRUE(readReplyFrame(&closedPort, 0xFF, 100, &error).isEmpty());
    EXPECT_EQ(error, gloveText(GloveText::PortClosed));
    EXPECT_EQ(serialErrorText(nullptr), QString());
}

using GloveCommandsOnPty = test::SimulatedGloveTest;

TEST_F(GloveCommandsOnPty, DeviceInformationRequestIsByteExact)
{
    startGlove();
    glove->setSilent(true);
    QString error;
    // A zero time-out suffices because only the bytes sent matter here; the silent glove would not
    // answer anyway.
    sendCommandAndWait(&port, glove_command::kDeviceInfoQuery, QByteArray(24, '\0'), glove_command::kDeviceInfoReply,
                       0, &error);
    ASSERT_TRUE(glove->waitForCommands(1, 2000));
    // Host frames start with 55 AA, the reverse of the factory frame's AA 55. The length 0x18 is
    // the 24 payload bytes.
    QByteArray expected("\x55\xAA\x01\x00\x18\x00", 6);
    expected += QByteArray(24, '\0');
    expected += QByteArray("\xBD\xDB\x31\x34", 4);
    EXPECT_EQ(glove->receivedCommands().front().frame.toHex(' '), expected.toHex(' '));
}

TEST_F(GloveCommandsOnPty, AtCommandsSwitchTheStream)
{
    startGlove();
    ASSERT_TRUE(writeAtCommand(&port, glove_at::kStreamMode));
    ASSERT_TRUE(writeAtCommand(&port, glove_at::kPcStream));
    ASSERT_TRUE(glove->waitForCommands(2, 2000));
    EXPECT_TRUE(glove->streaming());
    ASSERT_TRUE(writeAtCommand(&port, glove_at::kStopStream));
    ASSERT_TRUE(glove->waitForCommands(3, 2000));
    EXPECT_FALSE(glove->streaming());
    ASSERT_TRUE(writeAtCommand(&port, glove_at::kWake));
    // Waking sends two commands, which brings the count from three to five. They go out in the
    // opposite order to the start above: PC_STREAM first, then STREAM_MODE.
    ASSERT_TRUE(glove->waitForCommands(5, 2000));
    EXPECT_TRUE(glove->streaming());

    const auto commands = glove->receivedCommands();
    ASSERT_EQ(commands.size(), 5u);
    const char* const expected[] = {"AT+STREAM_MODE=10000", "AT+PC_STREAM=YES", "AT+STREAM_MODE=10001",
                                    "AT+PC_STREAM=YES", "AT+STREAM_MODE=10000"};
    for (std::size_t i = 0; i < commands.size(); ++i) {
        EXPECT_EQ(commands[i].text, expected[i]);
    }
}

TEST_F(GloveCommandsOnPty, TimeOutTextGivesSecondsAndCode)
{
    // Milliseconds are shown as seconds without trailing zeros, so 150 gives "0.15". Zero and
    // negative time-outs also end as a missing reply, and the text names the awaited code in
    // lower-case hex.
    struct Case {
        int timeoutMs;
        const char* seconds;
    } const kCases[] = {{0, "0"}, {150, "0.15"}, {-5, "-0.005"}};
    startGlove();
    glove->setSilent(true);
    for (const Case& c : kCases) {
        QString error;
        EXPECT_TRUE(sendCommandAndWait(&port, 0x75F9, {}, 0x75F9, c.timeoutMs, &error).isEmpty());
        EXPECT_EQ(error, gloveText(GloveText::NoReply).arg(c.seconds, "75f9")) << c.timeoutMs;
    }
}

}  // namespace
}  // namespace tav

/*
 * Checks the two kinds of frame sent to a glove during streaming, vibration levels and device
 * time, first as bytes and then on a simulated line. The builders are compared with fixed bytes
 * and limits without a port. The later tests send through VibrationTimeCommands, which decides
 * from the link state whether a frame may go out and remembers whether vibration is on and which
 * number the next time frame gets. What the simulator received shows that refused sends wrote
 * nothing.
 */
#include "glove/glove_texts.h"
#include "glove/vibration_time_commands.h"
#include "simulated_glove_fixture.h"

#include <QThread>

#include <gtest/gtest.h>


namespace tav {
namespace {

TEST(VibrationFrame, AllOffFrameIsByteExact)
{
    // After the aa 55 start come the code 0x273A, low byte first, then 05 00 and the five level
    // bytes, all zero here. Four closing bytes make up the total of 15.
    EXPECT_EQ(buildVibrationFrame({}).toHex(' '), QByteArray("aa 55 3a 27 05 00 00 00 00 00 00 a4 7e f5 97"));
}

TEST(VibrationFrame, StrengthAboveMaximumGivesNoFrame)
{
    // 95 is the highest level allowed. The cases put the limit and values above it in different
    // places, so a check of the first level alone would fail.
    struct Case {
        vibration::DeviceLevels levels;
        bool built;
    } const kCases[] = {
        {{95, 0, 0, 0, 0}, true}, {{0, 0, 0, 0, 95}, true}, {{96, 0, 0, 0, 0}, false},
        {{0, 0, 96, 0, 0}, false}, {{0, 0, 0, 0, 255}, false},
    };
    for (const Case& c : kCases) {
        const QByteArray frame = buildVibrationFrame(c.levels);
        EXPECT_EQ(!frame.isEmpty(), c.built);
        if (c.built) {
            EXPECT_EQ(frame.size(), 15);
            // The levels sit unchanged at offsets 6 to 10, in the order given.
            EXPECT_EQ(frame.mid(6, 5), QByteArray(reinterpret_cast<const char*>(c.levels.data()), 5));
        }
    }
}

TEST(DeviceTimeFrame, BytesAndChecksum)
{
    std::uint8_t frame[kDeviceTimeFrameBytes];
    ASSERT_TRUE(buildDeviceTimeFrame(frame, 0x0102030405060708ULL, 0x0A0B, 3));
    const QByteArray bytes(reinterpret_cast<const char*>(frame), sizeof frame);
    EXPECT_EQ(bytes.left(4).toHex(' '), QByteArray("55 aa 73 27"));
    // Numbers go low byte first: eight bytes of time, then 0x0A0B as 0b 0a, then the last argument
    // as a single byte.
    EXPECT_EQ(bytes.mid(4, 11).toHex(' '), QByteArray("08 07 06 05 04 03 02 01 0b 0a 03"));
    // The checksum covers the 15 bytes before it, start bytes included, and follows with its low
    // byte first: 0x4B37 would be stored as 37 4b.
    const std::uint16_t crc = crc16Modbus(frame, 15);
    EXPECT_EQ(frame[15], crc & 0xFF);
    EXPECT_EQ(frame[16], crc >> 8);

    // The last argument may be 3 but not 4, and a null buffer is refused instead of written to.
    EXPECT_FALSE(buildDeviceTimeFrame(frame, 0, 0, 4));
    EXPECT_FALSE(buildDeviceTimeFrame(nullptr, 0, 0, 3));
}

TEST(DeviceTimeFrame, Crc16CheckValue)
{
    const char text[] = "123456789";
    // The usual check text for this CRC. The length 9 leaves out the terminating zero of the
    // array.
    EXPECT_EQ(crc16Modbus(reinterpret_cast<const std::uint8_t*>(text), 9), 0x4B37);
    // With no bytes to process the result is the starting value, and the null pointer is not read.
    EXPECT_EQ(crc16Modbus(nullptr, 0), 0xFFFF);
}

TEST(DeviceTime, FreshForOneHundredMilliseconds)
{
    VibrationTimeCommands commands;
    constexpr std::uint64_t kArrivalNs = 5'000'000'000;
    EXPECT_FALSE(commands.deviceTimeFresh(kArrivalNs));  // never seen
    commands.noteDeviceTime(0, kArrivalNs);               // zero is no time
    EXPECT_FALSE(commands.deviceTimeFresh(kArrivalNs));
    commands.noteDeviceTime(123456, kArrivalNs);
    struct Case {
        std::uint64_t nowNs;
        bool fresh;
    } const kCases[] = {
        {kArrivalNs, true}, {kArrivalNs + 100'000'000, true}, {kArrivalNs + 100'000'001, false},
        {kArrivalNs - 1, false},
    };
    for (const Case& c : kCases) {
        // The label is an unsigned difference, so the case one nanosecond early prints as
        // 18446744073709551615.
        EXPECT_EQ(commands.deviceTimeFresh(c.nowNs), c.fresh) << c.nowNs - kArrivalNs;
    }
}

using GloveFeedbackOnPty = test::SimulatedGloveTest;

TEST_F(GloveFeedbackOnPty, VibrationNeedsAStreamingGloveUnlessItIsOff)
{
    const vibration::DeviceLevels strong{95, 0, 0, 0, 0};
    const vibration::DeviceLevels off{};
    const vibration::DeviceLevels tooStrong{0, 96, 0, 0, 0};
    // The link fields are aborting, streaming and a count that is above zero while busy. The glove
    // itself stays in command mode throughout: the decision rests on the link state passed in, not
    // on what the device does.
    struct Case {
        const char* name;
        GloveLinkState link;
        vibration::DeviceLevels levels;
        bool openPort;
        GloveText failure;
        bool sent;
        bool activeAfter;
    } const kCases[] = {
        {"streaming", {false, true, 0}, strong, true, {}, true, true},
        {"off while not streaming", {false, false, 0}, off, true, {}, true, false},
        {"on while not streaming", {false, false, 0}, strong, true, GloveText::GloveNotReady, false, false},
        {"aborting", {true, true, 0}, off, true, GloveText::GloveNotReady, false, false},
        {"out of range", {false, true, 0}, tooStrong, true, GloveText::VibrationOutOfRange, false, false},
        {"port closed", {false, true, 0}, strong, false, GloveText::GloveNotReady, false, false},
    };
    startGlove();
    std::size_t framesSeen = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (!c.openPort) {
            port.close();
        }
        // A new object for each case, so that vibrationActive starts out false and shows the
        // effect of this send alone.
        VibrationTimeCommands commands;
        // Filled beforehand to show that a successful send clears the text.
        QString error = "stale";
        EXPECT_EQ(commands.sendVibration(&port, c.link, c.levels, &error), c.sent);
        EXPECT_EQ(error, c.sent ? QString() : gloveText(c.failure));
        EXPECT_EQ(commands.vibrationActive(), c.activeAfter);
        if (c.sent) {
            // The count is a running total for the glove, so it grows only with cases that send.
            // Waiting for it also makes back() the frame of this case.
            ASSERT_TRUE(glove->waitForCommands(++framesSeen, 2000));
            const auto frame = glove->receivedCommands().back();
            EXPECT_EQ(frame.code, 0x273A);
            EXPECT_TRUE(frame.checksumOk);
            EXPECT_EQ(frame.frame.mid(6, 5), QByteArray(reinterpret_cast<const char*>(c.levels.data()), 5));
        }
    }
    // Refused cases wrote nothing: two of the six send, so two frames are expected.
    EXPECT_EQ(glove->receivedCommands().size(), framesSeen);
}

TEST_F(GloveFeedbackOnPty, StopVibrationSendsOffOnlyWhenNeeded)
{
    startGlove();
    VibrationTimeCommands commands;
    const GloveLinkState streaming{false, true, 0};
    // A null error pointer is accepted when the caller does not want the text.
    ASSERT_TRUE(commands.sendVibration(&port, streaming, {10, 20, 30, 40, 50}, nullptr));
    ASSERT_TRUE(commands.stopVibration(&port, false));
    EXPECT_FALSE(commands.vibrationActive());
    ASSERT_TRUE(commands.stopVibration(&port, false));  // already off: nothing written
    ASSERT_TRUE(commands.stopVibration(&port, true));   // forced: written again
    ASSERT_TRUE(glove->waitForCommands(3, 2000));
    // The wait above ends with the third frame; this pause gives an unwanted fourth, from the
    // unforced second stop, time to show up.
    QThread::msleep(50);
    const auto received = glove->receivedCommands();
    ASSERT_EQ(received.size(), 3u);
    // Index 0 is the vibration itself; the two after it are the ordinary stop and the forced one.
    EXPECT_EQ(received[1].frame, buildVibrationFrame({}));
    EXPECT_EQ(received[2].frame, buildVibrationFrame({}));
}

TEST_F(GloveFeedbackOnPty, DeviceTimeFramesCountUp)
{
    startGlove();
    // Shared by all cases, since the test is about the number carried on from one send to the
    // next.
    VibrationTimeCommands commands;
    struct Case {
        const char* name;
        GloveLinkState link;
        bool sent;
    } const kCases[] = {
        {"streaming", {false, true, 0}, true},
        {"streaming again", {false, true, 0}, true},
        {"busy", {false, true, 1}, false},
        {"not streaming", {false, false, 0}, false},
        {"aborting", {true, true, 0}, false},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(commands.sendPpsTime(&port, c.link, 0x0102030405060708ULL), c.sent) << c.name;
    }
    // The counter is the number of the next frame. The three refused sends leave it at 2, so a
    // refusal makes no gap in the numbering.
    EXPECT_EQ(commands.timeFrameCounter(), 2);
    ASSERT_TRUE(glove->waitForCommands(2, 2000));
    const auto received = glove->receivedCommands();
    for (std::size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i].code, 0x2773);
        EXPECT_TRUE(received[i].checksumOk);
        // The first frame carries 0, so index and number agree. Byte 12 is the low half of the
        // counter, which is enough for such small values.
        EXPECT_EQ(static_cast<std::uint8_t>(received[i].frame[12]), i);
        EXPECT_EQ(received[i].frame[14], 3);
    }
}

TEST_F(GloveFeedbackOnPty, DeviceTimeCounterWrapsToZero)
{
    startGlove();
    VibrationTimeCommands commands;
    const GloveLinkState streaming{false, true, 0};
    // These frames carry 0 to 65534, which leaves 65535 as the next number.
    for (int i = 0; i < 65535; ++i) {
        ASSERT_TRUE(commands.sendPpsTime(&port, streaming, 1)) << i;
    }
    EXPECT_EQ(commands.timeFrameCounter(), 65535);
    // Sends 65535 and takes the sixteen-bit counter back to 0; the send after it carries that 0.
    ASSERT_TRUE(commands.sendPpsTime(&port, streaming, 1));
    EXPECT_EQ(commands.timeFrameCounter(), 0);
    ASSERT_TRUE(commands.sendPpsTime(&port, streaming, 1));
    ASSERT_TRUE(glove->waitForCommands(65537, 20000));
    const auto received = glove->receivedCommands();
    // Joins bytes 12 and 13, low byte first. Through the unsigned casts, ff ff reads as 65535 and
    // not as -1.
    const auto counterOf = [](const sim::ReceivedCommand& command) {
        return static_cast<std::uint8_t>(command.frame[12]) | (static_cast<std::uint8_t>(command.frame[13]) << 8);
    };
    EXPECT_EQ(counterOf(received[65535]), 65535);
    EXPECT_EQ(counterOf(received[65536]), 0);
    EXPECT_TRUE(received[65536].checksumOk);
}

}  // namespace
}  // namespace tav

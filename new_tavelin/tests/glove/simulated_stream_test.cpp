// The simulated glove's sensor stream as the host sees it on the port.
#include "glove/glove_command_protocol.h"
#include "glove/reply_frame_scanner.h"
#include "simulated_glove_fixture.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace tav {
namespace {

// The packet code the scanner picks out of the byte stream; other frames are passed over.
constexpr std::uint16_t kSixChannelPacket = 10002;

// Reads for windowMs and returns the counters of the six-channel packets seen.
std::vector<std::int16_t> packetCounters(SerialPort& port, int windowMs)
{
    // Lives for one call, so a packet cut off by the end of the window is dropped with it.
    ReplyFrameScanner scanner(kSixChannelPacket);
    std::vector<std::int16_t> counters;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < windowMs) {
        // A short wait, so the window is checked often even when nothing arrives.
        port.waitForReadyRead(5);
        const qint64 available = port.bytesAvailable();
        if (available <= 0) {
            continue;
        }
        const QByteArray chunk = port.read(available);
        // One chunk can complete several packets. The first call hands over the bytes, and the
        // following ones, with no new data, draw out what the scanner still holds until it returns
        // an empty packet.
        for (QByteArray packet = scanner.feed(chunk.constData(), chunk.size()); !packet.isEmpty();
             packet = scanner.feed(nullptr, 0)) {
            // Low byte first: 34 12 gives 0x1234, or 4660. The unsigned casts stop a byte such as
            // 0xFF from being sign-extended over the other half.
            counters.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(packet[10]) |
                                                         static_cast<std::uint8_t>(packet[11]) << 8));
        }
    }
    return counters;
}

using SimulatedStream = test::SimulatedGloveTest;

TEST_F(SimulatedStream, StreamsWhileSwitchedOnAndStopsWhenToldTo)
{
    startGlove();
    EXPECT_TRUE(packetCounters(port, 100).empty()) << "a glove starts in command mode";

    ASSERT_TRUE(writeAtCommand(&port, glove_at::kStreamMode));
    ASSERT_TRUE(writeAtCommand(&port, glove_at::kPcStream));
    const std::vector<std::int16_t> counters = packetCounters(port, 500);
    // 120 Hz: about 60 in half a second; the bounds only catch a wrong rate.
    EXPECT_GT(counters.size(), 40u);
    EXPECT_LT(counters.size(), 80u);
    for (std::size_t i = 1; i < counters.size(); ++i) {
        // The cast keeps the step at 1 across the wrap: from 32767 to -32768 the difference is
        // -65535, which is 1 in sixteen bits.
        EXPECT_EQ(static_cast<std::int16_t>(counters[i] - counters[i - 1]), 1) << "packet " << i;
    }

    ASSERT_TRUE(writeAtCommand(&port, glove_at::kStopStream));
    // Without this discarded read, packets sent before the stop took effect would fail the check
    // below.
    packetCounters(port, 50);  // what was in flight
    EXPECT_TRUE(packetCounters(port, 100).empty());
}

TEST_F(SimulatedStream, SilentGloveNeitherStreamsNorAnswers)
{
    sim::GloveSimulatorOptions options;
    options.streamingAtStart = true;
    startGlove(options);
    // Proves the glove was streaming, so the silence later is the work of setSilent.
    EXPECT_FALSE(packetCounters(port, 100).empty());
    glove->setSilent(true);
    packetCounters(port, 50);
    EXPECT_TRUE(packetCounters(port, 100).empty());
    QString error;
    EXPECT_TRUE(sendCommandAndWait(&port, glove_command::kDeviceInfoQuery, QByteArray(24, '\0'),
                                   glove_command::kDeviceInfoReply, 100, &error)
                    .isEmpty());
    // The query did arrive and was recorded; only the answer was withheld.
    EXPECT_TRUE(glove->waitForCommands(1, 1000));
}

TEST_F(SimulatedStream, ReplyIsFoundAmongStreamPackets)
{
    sim::GloveSimulatorOptions options;
    options.streamingAtStart = true;
    startGlove(options);
    QString error;
    const QByteArray reply = sendCommandAndWait(&port, glove_command::kDeviceInfoQuery, QByteArray(24, '\0'),
                                                glove_command::kDeviceInfoReply, 1000, &error);
    EXPECT_EQ(error, QString());
    // The size of the whole reply frame, so no stream bytes got mixed into it.
    EXPECT_EQ(reply.size(), 262);
}

}  // namespace
}  // namespace tav

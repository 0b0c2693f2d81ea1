/*
 * Checks how a decoded packet becomes an output frame: battery scaling, inertial words, sensor
 * presence and the output axes. Battery and axis rules are tested from tables on the bare
 * functions. The other tests encode a packet, pass it through a streaming runtime and inspect the
 * frame that comes out. The last one also builds a frame by hand, in the order start, inertial
 * blocks, axis turn, and requires it to equal the runtime's.
 */
#include "api/frame_assembly.h"

#include "glove_stream/glove_packet_encoder.h"
#include "support/streaming_runtime.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tavelin_magsensor;

// The scale is linear from 2800 to 4200 mV, 14 mV per percent, and clamped at both ends: 2814
// gives 1, 4300 stays at 100.
TEST(FrameAssembly, BatteryPercent)
{
    struct Case {
        std::uint16_t mv;
        float percent;
    } const kCases[] = {{0, 0.0f}, {2800, 0.0f}, {3500, 50.0f}, {4200, 100.0f}, {4300, 100.0f}, {2814, 1.0f}};
    for (const auto& c : kCases) {
        EXPECT_FLOAT_EQ(batteryPercent(c.mv), c.percent) << c.mv;
    }
}

// The half turn is multiplied on the right, which takes (x, y, z, w) to (y, -x, w, -z). The sign
// is checked too, although a negated quaternion is the same rotation. At pitch -90 roll and yaw
// cannot be told apart, so the whole turn is reported as roll 180 with yaw 0.
TEST(FrameAssembly, AxisConventionTurnsChannelsHalfWayAboutZ)
{
    constexpr double h = 0.7071067811865476;
    struct Case {
        const char* name;
        double in[4];
        double out[4];
        double euler[3];
    } const kCases[] = {
        {"default block", {0, 0, 0, 1}, {0, 0, 1, 0}, {0, 0, 180}},
        {"90 degrees about z", {0, 0, h, h}, {0, 0, h, -h}, {0, 0, -90}},
        {"90 degrees about y takes the pitch -90 branch", {0, h, 0, h}, {h, 0, h, 0}, {180, -90, 0}},
    };
    for (const auto& c : kCases) {
        Frame frame{};
        std::copy(c.in, c.in + 4, frame.channels[3].quat);
        applyAxisConvention(frame);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(frame.channels[3].quat[i], c.out[i], 1e-12) << c.name << " q" << i;
        }
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(frame.channels[3].euler[i], c.euler[i], 1e-6) << c.name << " euler " << i;
        }
    }
}

TEST(FrameAssembly, FrameCarriesCountersInertialBlocksAndBattery)
{
    glove_stream::PacketFields f;
    f.type = glove_stream::kTypeSixChannels;
    f.batteryMv = 3500;
    // Unequal values and mixed signs make a swapped axis or a lost minus show in the results
    // below.
    f.imuWords[4] = {410, 820, 4098, 100, -200, 300, 9};
    f.imuWords[6] = {1, 2, 3, 4, 5, 6, 7};
    f.imuWords[0] = {11, 12, 13, 14, 15, 16, 17};
    f.imuWords[1] = {21, 22, 23, 0, 0, 0, 0};
    const auto bytes = glove_stream::encodePacket(f);

    auto runtime = test_support::makeStreamingRuntime();
    std::vector<Frame> frames;
    ASSERT_EQ(runtime->processBytes(bytes.data(), bytes.size(), &frames, nullptr), 1);
    const Frame& frame = frames[0];

    EXPECT_EQ(frame.frameIndex, 1);
    EXPECT_FLOAT_EQ(frame.batteryPercent, 50.0f);
    // The raw array runs on across blocks: seven words of block 0, then the first three of block
    // 1.
    const std::int16_t firstWords[] = {11, 12, 13, 14, 15, 16, 17, 21, 22, 23};
    EXPECT_TRUE(std::equal(firstWords, firstWords + 10, frame.rawImuWords));

    const FrameImu& rx = frame.imu[4];
    EXPECT_EQ(rx.present, 1);
    // The raw words keep packet order and sign; only the scaled values change axes.
    EXPECT_EQ(rx.raw[0], 410);
    EXPECT_EQ(rx.raw[6], 9);
    // Receiver x and y swap and all three acceleration axes are negated: word 1 gives acc[0] =
    // -820 * 0.000244 = -0.20008. The rates follow suit, so word -200 becomes gyro[0] = +28.
    EXPECT_DOUBLE_EQ(rx.acc[0], -820 * 0.000244);
    EXPECT_DOUBLE_EQ(rx.acc[1], -410 * 0.000244);
    EXPECT_DOUBLE_EQ(rx.acc[2], -4098 * 0.000244);
    EXPECT_DOUBLE_EQ(rx.gyro[0], 200 * 0.14);
    EXPECT_DOUBLE_EQ(rx.gyro[1], -100 * 0.14);
    EXPECT_EQ(frame.imu[5].present, 0);
    EXPECT_DOUBLE_EQ(frame.txImu.acc[0], 1 * 0.000244); // transmitter keeps its axes
    EXPECT_DOUBLE_EQ(frame.txImu.gyro[2], 6 * 0.14);

    // Channels without a solved pose still go through the axis turn, so their identity quaternion
    // comes out as (0, 0, 1, 0) with yaw 180, and confidence is 1 although valid is 0.
    for (const FrameChannel& channel : frame.channels) {
        EXPECT_EQ(channel.valid, 0);
        EXPECT_EQ(channel.disturbed, 0);
        EXPECT_EQ(channel.confidence, 1.0f);
        EXPECT_EQ(channel.quat[2], 1.0);
        EXPECT_EQ(channel.quat[3], 0.0);
        EXPECT_NEAR(channel.euler[2], 180.0, 1e-9);
        EXPECT_EQ(channel.position[0], 0.0);
    }
    // The transmitter's first usable sample starts its attitude filter.
    EXPECT_EQ(frame.txQuatValid, 1);
    EXPECT_NEAR(std::hypot(std::hypot(frame.txQuat[0], frame.txQuat[1]), std::hypot(frame.txQuat[2], frame.txQuat[3])),
                1.0, 1e-12);

    // Without a transmitter sample there is no transmitter attitude.
    auto silentTx = test_support::makeStreamingRuntime();
    f.imuWords[6] = {};
    const auto withoutTx = glove_stream::encodePacket(f);
    ASSERT_EQ(silentTx->processBytes(withoutTx.data(), withoutTx.size(), &frames, nullptr), 1);
    // The frame list still holds the first runtime's frame, so the new one is read from the back.
    EXPECT_EQ(frames.back().txQuatValid, 0);
    // The transmitter's identity stays as it is; the half turn applies to the channels only.
    EXPECT_EQ(frames.back().txQuat[3], 1.0);
}

TEST(FrameAssembly, OneSensorPacketFillsReceiverZeroOnly)
{
    glove_stream::PacketFields f;
    f.type = glove_stream::kTypeFloatCoupling;
    f.singleImuWords = {5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    const auto bytes = glove_stream::encodePacket(f);
    auto runtime = test_support::makeStreamingRuntime();
    std::vector<Frame> frames;
    ASSERT_EQ(runtime->processBytes(bytes.data(), bytes.size(), &frames, nullptr), 1);
    EXPECT_EQ(frames[0].batteryPercent, 0.0f);
    EXPECT_EQ(frames[0].imu[0].present, 1);
    // The seventh word sent is 11, yet this slot stays 0, unlike in the six-channel packet.
    EXPECT_EQ(frames[0].imu[0].raw[6], 0);
    for (int s = 1; s < 6; ++s) {
        EXPECT_EQ(frames[0].imu[s].present, 0) << s;
    }
    EXPECT_EQ(frames[0].txImu.present, 0);

    // A queued frame scales the same words afresh and must agree with the full frame.
    Frame queued{};
    DecodedPacket packet;
    PacketParser parser;
    parser.feed(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    ASSERT_TRUE(parser.popOldest(packet));
    // Index 1 matches the number the runtime gives its first frame; another value would break the
    // comparison.
    startFrame(queued, packet, 1);
    fillImuBlocksFromWords(queued, packet);
    // Must run exactly once, after startFrame: a second turn would bring the channels back to
    // their unturned attitude.
    applyAxisConvention(queued);
    EXPECT_TRUE(test_support::sameFrame(queued, frames[0]));
}

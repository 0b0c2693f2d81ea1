/*
 * Turns hand-filled packet fields into bytes, runs them through the parser and checks the decoded
 * values. Most tests go through decodeOne, which uses a fresh parser for a single packet, while
 * sampleCounters keeps one parser across packets because the unwrapped count depends on what came
 * before. The wrap past 2^32 is tested on the unwrapper alone. Inertial data is read both through
 * decodeImus and through channelImu, which agree for six-channel packets but not for packets with
 * a single sensor.
 */
#include "api/packet_parser.h"

#include "glove_stream/glove_packet_encoder.h"

#include <gtest/gtest.h>

using namespace tavelin_magsensor;
using glove_stream::PacketFields;

namespace {

// If nothing was decoded, the check fails but the test goes on with a default packet, since ASSERT
// cannot be used in a function that returns a value.
DecodedPacket decodeOne(const PacketFields& fields)
{
    PacketParser parser;
    const auto bytes = glove_stream::encodePacket(fields);
    parser.feed(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    DecodedPacket out;
    EXPECT_TRUE(parser.popOldest(out));
    return out;
}

// The packets are drained only after the last feed, so a list must stay within the parser's ring
// of 512.
std::vector<std::uint32_t> sampleCounters(std::uint16_t type, const std::vector<std::int16_t>& counters)
{
    PacketParser parser;
    for (const std::int16_t c : counters) {
        PacketFields f;
        f.type = type;
        f.counter = c;
        const auto bytes = glove_stream::encodePacket(f);
        parser.feed(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    }
    std::vector<std::uint32_t> out;
    DecodedPacket p;
    while (parser.popOldest(p)) {
        out.push_back(p.sampleCounter);
    }
    return out;
}

} // namespace

TEST(PacketDecoder, SampleCounterUnwrapping)
{
    // The first packet gives 0 whatever its counter is, and later ones add the difference modulo
    // 65536. A counter of -1 is 65535 in 16 bits, so going on to 5 adds 6. Type 10000 adds one per
    // packet although its counter stays at 0.
    struct Case {
        const char* name;
        std::uint16_t type;
        std::vector<std::int16_t> counters;
        std::vector<std::uint32_t> expected;
    } const kCases[] = {
        {"wrap 65535 -> 0 is one step", 10001, {-1, 0}, {0, 1}},
        {"wrap 65535 -> 5 is six steps", 10001, {-1, 5}, {0, 6}},
        {"lost packet steps by two", 10002, {7, 8, 10}, {0, 1, 3}},
        {"repeated counter steps by zero", 20002, {3, 3}, {0, 0}},
        {"type 10000 counts packets", 10000, {0, 0, 0}, {0, 1, 2}},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(sampleCounters(c.type, c.counters), c.expected) << c.name;
    }
}

TEST(PacketDecoder, UnwrappedCounterWrapsModulo2To32)
{
    SampleCounterUnwrapper unwrapper;
    std::uint32_t value = unwrapper.next(10002, 0);
    // 65,538 steps of 65,535 carry the count past 2^32.
    std::int16_t counter = 0;
    // Each pass advances by 32767 and then 32768, together 65535. The second step has to count
    // forward, where a signed 16-bit difference would read it as -32768. The total of 65538 *
    // 65535 is 2^32 + 65534, so 65534 is left.
    for (int i = 0; i < 65538; ++i) {
        counter = static_cast<std::int16_t>(counter + 32767);
        value = unwrapper.next(10002, counter);
        counter = static_cast<std::int16_t>(counter + 32768);
        value = unwrapper.next(10002, counter);
    }
    EXPECT_EQ(value, static_cast<std::uint32_t>(65538ull * 65535ull));
    EXPECT_LT(value, 65535u);
}

TEST(PacketDecoder, CouplingIsStoredColumnByColumn)
{
    PacketFields f;
    f.type = glove_stream::kTypeSixChannels;
    f.couplingWords[2] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const DecodedPacket d = decodeOne(f);
    // The words arrive row by row and are scaled by 0.05. The first stored column is therefore
    // words 1, 4 and 7: 0.05, 0.2 and 0.35.
    const double expected[] = {0.05, 0.2, 0.35, 0.1, 0.25, 0.4, 0.15, 0.3, 0.45};
    for (int i = 0; i < 9; ++i) {
        EXPECT_DOUBLE_EQ(d.coupling[2][i], expected[i]) << i;
    }
}

TEST(PacketDecoder, SampleTimeOf20002)
{
    PacketFields f;
    f.type = glove_stream::kTypeSampleTime;
    f.timeUs = 1234567890;
    const DecodedPacket d = decodeOne(f);
    // Whole milliseconds, with the remaining 890 microseconds dropped.
    EXPECT_EQ(d.timeMs, 1234567u);
    EXPECT_EQ(d.sampleTimeUs, 1234567890u);

    // This type carries the same wide time but leaves the microsecond field at zero.
    f.type = glove_stream::kTypeDeviceTime;
    const DecodedPacket deviceTime = decodeOne(f);
    EXPECT_EQ(deviceTime.timeMs, 1234567u);
    EXPECT_EQ(deviceTime.sampleTimeUs, 0u);
}

TEST(PacketDecoder, InertialScalingAndPresence)
{
    PacketFields f;
    f.type = glove_stream::kTypeSixChannels;
    f.imuWords[1] = {1000, -2000, 4096, 100, -50, 7, 0};
    f.imuWords[2] = {0, 0, 0, 0, 0, 0, 1234}; // seventh word alone: absent
    f.imuWords[6] = {0, 0, 4096, 0, 0, 10, 0};
    const DecodedPacket d = decodeOne(f);
    PacketImuSet set;
    d.decodeImus(set);

    EXPECT_EQ(set.rxPresent[1], 1);
    EXPECT_DOUBLE_EQ(set.rxAccG[1][0], 1000 * 0.000244);
    EXPECT_DOUBLE_EQ(set.rxAccG[1][1], -2000 * 0.000244);
    EXPECT_DOUBLE_EQ(set.rxGyroDps[1][0], 100 * 0.14);
    EXPECT_DOUBLE_EQ(set.rxGyroDps[1][2], 7 * 0.14);
    // Only the first six words decide presence, yet the raw seventh word is still kept.
    EXPECT_EQ(set.rxPresent[2], 0);
    EXPECT_EQ(set.rxRaw[2][6], 1234);
    EXPECT_EQ(set.txPresent, 1);
    EXPECT_DOUBLE_EQ(set.txGyroDps[2], 10 * 0.14);

    // The same sample is reached by two routes, through the decoded set and straight from the
    // packet's words, and both must agree exactly.
    const ImuSample fromSet = set.channelSample(1);
    const ImuSample fromWords = d.channelImu(1);
    for (const ImuSample* s : {&fromSet, &fromWords}) {
        EXPECT_EQ(s->acc, set.rxAccG[1]);
        EXPECT_EQ(s->gyro, set.rxGyroDps[1]);
        EXPECT_EQ(s->txAcc, set.txAccG);
        EXPECT_EQ(s->present, 1);
        EXPECT_EQ(s->txPresent, 1);
    }
    // Channel numbers outside 0 to 5 give an absent sample at either end.
    EXPECT_EQ(set.channelSample(6).present, 0);
    EXPECT_EQ(d.channelImu(-1).present, 0);
}

TEST(PacketDecoder, OneSensorTypesFeedReceiverZeroOnly)
{
    PacketFields f;
    f.type = glove_stream::kTypeFloatCoupling;
    f.singleImuWords = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
    // The 99s are filler that must not reach the output: if the encoder or decoder used these
    // rows, sensors 1 to 5 or the transmitter would show as present.
    for (auto& sensor : f.imuWords) {
        sensor.fill(99); // not carried by this type
    }
    const DecodedPacket d = decodeOne(f);
    EXPECT_EQ(d.batteryMv, 0);
    PacketImuSet set;
    d.decodeImus(set);
    EXPECT_EQ(set.rxPresent[0], 1);
    EXPECT_EQ(set.rxRaw[0][5], 60);
    // The seventh word sent was 70, but only six words of this type belong to the sensor, so the
    // raw slot stays 0.
    EXPECT_EQ(set.rxRaw[0][6], 0);
    for (int s = 1; s < 6; ++s) {
        EXPECT_EQ(set.rxPresent[s], 0) << s;
    }
    EXPECT_EQ(set.txPresent, 0);
    // Unlike decodeImus, which fills receiver 0 alone, channelImu hands the single sensor's sample
    // to each of the six channels. The z word of 30 gives 0.00732 g everywhere.
    for (int ch = 0; ch < 6; ++ch) {
        const ImuSample s = d.channelImu(ch);
        EXPECT_EQ(s.present, 1) << ch;
        EXPECT_DOUBLE_EQ(s.acc[2], 30 * 0.000244) << ch;
        EXPECT_EQ(s.txPresent, 0) << ch;
    }
}

/*
 * Checks the bytes of hand and body datagrams and the counting of sent ones. The layout tests
 * build into a local buffer and decode it at fixed offsets with the small readers below, comparing
 * with the frame that went in. Where the buffer is first filled with 0xEE, a byte the builder
 * fails to write cannot pass for a zero. The loopback tests then send built datagrams between two
 * real sockets and compare what arrives, along with the counter.
 */
#include "output/udp_datagrams.h"

#include "output/frame_resampling.h"
#include "output_fixtures.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tav {
namespace {

// Field readers written from the layout tables, independent of the builders' copies.
std::uint32_t u32At(const std::uint8_t* d, std::size_t at)
{
    // Little-endian: bytes 01 02 03 04 read as 0x04030201. Each byte is made unsigned before its
    // shift, since a plain byte promotes to int and a value of 0x80 or more shifted by 24 would
    // reach the sign bit.
    return std::uint32_t(d[at]) | std::uint32_t(d[at + 1]) << 8 | std::uint32_t(d[at + 2]) << 16 |
           std::uint32_t(d[at + 3]) << 24;
}
std::uint64_t u64At(const std::uint8_t* d, std::size_t at) { return u32At(d, at) | std::uint64_t(u32At(d, at + 4)) << 32; }
std::uint16_t u16At(const std::uint8_t* d, std::size_t at) { return std::uint16_t(d[at] | d[at + 1] << 8); }
float f32At(const std::uint8_t* d, std::size_t at)
{
    const std::uint32_t bits = u32At(d, at);
    float f;
    // Copies the bit pattern; a pointer cast would break the aliasing rules.
    std::memcpy(&f, &bits, 4);
    return f;
}
// Covers from `from` up to but not including `to`; an empty range counts as zero.
bool allZero(const std::uint8_t* d, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to; ++i) {
        if (d[i] != 0) {
            return false;
        }
    }
    return true;
}

// Bit by bit, the way the format describes it: reflected 0xEDB88320 from `init`.
std::uint32_t referenceCrc(const std::uint8_t* d, std::size_t n, std::uint32_t init, std::uint32_t finalXor)
{
    std::uint32_t crc = init;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= d[i];
        for (int b = 0; b < 8; ++b) {
            // The bracketed subtraction is all ones when the low bit is set and zero otherwise, so
            // the polynomial is applied without a branch: crc 1 becomes 0xEDB88320, crc 2 becomes
            // 1.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return crc ^ finalXor;
}

// The header test expects this sequence number, 17, at offset 8.
ExportHandFrame fixtureFrame(HandId hand)
{
    return makeForearmExportFrame(test::liveHandSnapshot(hand, 17), 1);
}

TEST(HandDatagram, HeadersForEveryModeAndHand)
{
    // For SHNF, byte6 is the number of joint records and byte7 is 1 or 3, plus 4 when resampled.
    // For MINF both stay 0 even when resampled. The last rows pin the fallbacks: a mode without a
    // layout of its own builds MINF v2, and hand value 5 is written as 2.
    struct Case {
        const char* name;
        int mode;
        bool resampled;
        HandId hand;
        std::size_t size;
        const char* magic;
        int version, handByte, byte6, byte7;
    } const kCases[] = {
        {"mode 0 left", 0, false, HandId::Left, 240, "MINF", 2, 1, 0, 0},
        {"mode 0 right on tick", 0, true, HandId::Right, 240, "MINF", 2, 2, 0, 0},
        {"mode 4 right on tick", 4, true, HandId::Right, 384, "MINF", 3, 2, 0, 0},
        {"mode 1 arrival", 1, false, HandId::Right, 612, "SHNF", 4, 2, 21, 1},
        {"mode 1 resampled", 1, true, HandId::Left, 612, "SHNF", 4, 1, 21, 5},
        {"mode 3 arrival", 3, false, HandId::Left, 640, "SHNF", 4, 1, 22, 3},
        {"mode 3 resampled", 3, true, HandId::Right, 640, "SHNF", 4, 2, 22, 7},
        {"hand 5 is right", 0, false, static_cast<HandId>(5), 240, "MINF", 2, 2, 0, 0},
        {"mode 2 on a hand route is MINF v2", 2, false, HandId::Right, 240, "MINF", 2, 2, 0, 0},
        {"mode 9 is MINF v2", 9, false, HandId::Right, 240, "MINF", 2, 2, 0, 0},
        {"mode -1 is MINF v2", -1, false, HandId::Right, 240, "MINF", 2, 2, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const ExportHandFrame frame = fixtureFrame(c.hand);
        HandDatagramBuffer buf;
        buf.fill(0xEE);
        // Eight different time bytes make a swapped byte or half visible.
        const std::size_t n = buildHandDatagram(frame, c.resampled, c.mode, 0x0102030405060708ull, buf);
        ASSERT_EQ(n, c.size);
        const std::uint8_t* d = buf.data();
        EXPECT_EQ(std::memcmp(d, c.magic, 4), 0);
        EXPECT_EQ(d[4], c.version);
        EXPECT_EQ(d[5], c.handByte);
        EXPECT_EQ(d[6], c.byte6);
        EXPECT_EQ(d[7], c.byte7);
        EXPECT_EQ(u32At(d, 8), 17u);
        EXPECT_EQ(u64At(d, 12), 0x0102030405060708ull);
        EXPECT_EQ(std::memcmp(d + 20, "yzxw", 4), 0);
    }
}

// Both versions have a 24-byte header, six channel records and a 24-byte transmitter block. In v2
// the block starts at 24 + 6 * 32 = 216 and the total is 240; in v3 it starts at 24 + 6 * 56 = 360
// and the total is 384.
TEST(HandDatagram, MinfRecordsAndTransmitterBlock)
{
    ExportHandFrame frame = fixtureFrame(HandId::Right);
    // Clearing a flag must not blank the values: the loop below still expects channel 2's position
    // and quaternion, and in v3 channel 1's inertial values, exactly as the frame holds them.
    frame.channelValid[2] = 0;
    frame.channelValid[4] = 9;  // any non-zero byte reads as valid
    frame.channelImuValid[1] = 0;
    for (const bool v3 : {false, true}) {
        SCOPED_TRACE(v3 ? "v3" : "v2");
        const std::size_t record = v3 ? 56 : 32;
        const std::size_t tx = v3 ? 360 : 216;
        HandDatagramBuffer buf;
        buf.fill(0xEE);
        ASSERT_EQ(buildHandDatagram(frame, false, v3 ? 4 : 0, 1, buf), v3 ? 384u : 240u);
        const std::uint8_t* d = buf.data();
        for (int c = 0; c < 6; ++c) {
            const std::size_t at = 24 + record * std::size_t(c);
            for (int a = 0; a < 3; ++a) {
                EXPECT_EQ(f32At(d, at + 4 * a), frame.channelPosMm[c][a]);
            }
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(f32At(d, at + 12 + 4 * k), frame.channelQuat[c][k]);
            }
            // The flag follows 28 bytes of position and quaternion, and in v3 another 24 of
            // inertial data. Three zero bytes then fill the record to 32 or 56. Channel 1 still
            // expects 1 here, so the flag does not depend on channelImuValid.
            const std::size_t validAt = at + (v3 ? 52 : 28);
            if (v3) {
                for (int a = 0; a < 3; ++a) {
                    EXPECT_EQ(f32At(d, at + 28 + 4 * a), frame.channelAccMps2[c][a]);
                    EXPECT_EQ(f32At(d, at + 40 + 4 * a), frame.channelGyroRadS[c][a]);
                }
            }
            EXPECT_EQ(d[validAt], c == 2 ? 0 : 1);
            EXPECT_TRUE(allZero(d, validAt + 1, validAt + 4));
        }
        // Keeps the comparison below from passing merely because both sides are zero.
        EXPECT_NE(frame.sourceAccMps2[1], 0.0f);
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(f32At(d, tx + 4 * a), frame.sourceAccMps2[a]);
            EXPECT_EQ(f32At(d, tx + 12 + 4 * a), frame.sourceGyroRadS[a]);
        }
    }
    // Transmitter flag clear: the last 24 bytes are zero even where the frame holds values.
    frame.sourceImuValid = 0;
    // The transmitter block comes last in both versions, so counting back from n finds it without
    // a separate offset.
    for (const int mode : {0, 4}) {
        HandDatagramBuffer buf;
        buf.fill(0xEE);
        const std::size_t n = buildHandDatagram(frame, false, mode, 1, buf);
        EXPECT_TRUE(allZero(buf.data(), n - 24, n)) << "mode " << mode;
    }
}

TEST(HandDatagram, ShnfRecordsAndWhatIsSentWithoutJoints)
{
    const ExportHandFrame frame = fixtureFrame(HandId::Left);
    // Mode 3 builds nothing without a forearm-relative skeleton, so this precondition is checked
    // first.
    ASSERT_EQ(frame.forearmRelativeValid, 1);
    HandDatagramBuffer buf;
    // 24 + 21 * 28 = 612 for the wrist joints; mode 3 has one more record, giving 640.
    ASSERT_EQ(buildHandDatagram(frame, false, 1, 1, buf), 612u);
    for (int j = 0; j < 21; ++j) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(f32At(buf.data(), 24 + 28 * std::size_t(j) + 4 * k), frame.wristJoints[j].pos[k]);
        }
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(f32At(buf.data(), 24 + 28 * std::size_t(j) + 12 + 4 * k), frame.wristJoints[j].quat[k]);
        }
    }
    ASSERT_EQ(buildHandDatagram(frame, false, 3, 1, buf), 640u);
    EXPECT_EQ(f32At(buf.data(), 24 + 12), 1.0f);  // record 0: the forearm itself
    for (int j = 0; j < 22; ++j) {
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(f32At(buf.data(), 24 + 28 * std::size_t(j) + 12 + 4 * k), frame.forearmJoints[j].quat[k]);
        }
    }

    // A size of 0 means there is nothing to send. Mode 1 needs an IK result and mode 3 needs the
    // forearm pose as well, while the MINF modes build in every row.
    struct Case {
        const char* name;
        std::uint8_t ik, forearm;
        std::size_t sizes[5];  // modes 0..4
    } const kCases[] = {
        {"no IK result", 0, 0, {240, 0, 240, 0, 384}},
        {"IK without forearm", 1, 0, {240, 612, 240, 0, 384}},
        {"IK and forearm", 1, 1, {240, 612, 240, 640, 384}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        HandFrameSnapshot s = test::liveHandSnapshot(HandId::Right, 3);
        s.ikValid = c.ik;
        s.forearmPoseValid = c.forearm;
        const ExportHandFrame f = makeForearmExportFrame(s, 0);
        for (int mode = 0; mode < 5; ++mode) {
            EXPECT_EQ(buildHandDatagram(f, true, mode, 1, buf), c.sizes[mode]) << "mode " << mode;
        }
    }
}

// Without controllers, the button, value and last two status fields keep their defaults, while the
// first six status bytes are set either way.
BodyDatagramFrame fixtureBody(bool withControllers)
{
    BodyDatagramFrame b;
    b.timeNs = 1765000000123ull * 1000000ull;
    for (int j = 0; j < kBodyJoints; ++j) {
        for (int a = 0; a < 3; ++a) {
            b.jointPosM[j][a] = 0.01f * float(j) + 0.001f * float(a);
        }
        // The values differ per joint so that a wrong index shows. They are not unit length: joint
        // 63 has about 0.937 and 0.126. The test expects them back unchanged, so the builder must
        // not normalise.
        b.jointQuat[j][0] = 1.0f - 0.001f * float(j);
        b.jointQuat[j][3] = 0.002f * float(j);
    }
    for (int k = 0; k < 6; ++k) {
        b.statusBytes[k] = std::uint8_t(90 + k);
    }
    if (withControllers) {
        b.controllerButtons[0] = 0x06;
        b.controllerButtons[1] = 0x7E;
        const float v1314[4] = {0.25f, -0.5f, 0.75f, -1.0f};
        const float v1516[4] = {1.5f, 2.5f, 3.5f, 4.5f};
        std::memcpy(b.values13and14, v1314, sizeof(v1314));
        std::memcpy(b.values15and16, v1516, sizeof(v1516));
        b.statusBytes[6] = 100;
        b.statusBytes[7] = 55;
    }
    return b;
}

// 64 joint records of 28 bytes run from 14 to 1806. The length field, 1850, counts the bytes from
// offset 6 up to the CRC at 1856, so it leaves out the first six bytes and the CRC itself.
TEST(BodyDatagram, LayoutAndInitOneCrc)
{
    for (const bool controllers : {true, false}) {
        SCOPED_TRACE(controllers ? "with controller records" : "2294-byte PICO data");
        const BodyDatagramFrame b = fixtureBody(controllers);
        BodyDatagramBuffer buf;
        buf.fill(0xEE);
        buildBodyDatagram(b, buf);
        const std::uint8_t* d = buf.data();
        EXPECT_EQ(d[0], 0xAA);
        EXPECT_EQ(d[1], 0x55);
        EXPECT_EQ(u16At(d, 2), 7);
        EXPECT_EQ(u16At(d, 4), 1850);
        EXPECT_EQ(u64At(d, 6), 1765000000123000000ull);
        for (const int j : {0, 31, 63}) {
            const std::size_t at = 14 + 28 * std::size_t(j);
            EXPECT_EQ(f32At(d, at + 4), b.jointPosM[j][1]);
            EXPECT_EQ(f32At(d, at + 12), b.jointQuat[j][0]);
            EXPECT_EQ(f32At(d, at + 24), b.jointQuat[j][3]);
        }
        if (controllers) {
            // Each controller takes a button byte and two floats, 9 bytes in all, which puts the
            // second at 1815 and the floats at unaligned offsets.
            EXPECT_EQ(d[1806], 0x06);
            EXPECT_EQ(f32At(d, 1807), 0.25f);
            EXPECT_EQ(f32At(d, 1811), -0.5f);
            EXPECT_EQ(d[1815], 0x7E);
            EXPECT_EQ(f32At(d, 1816), 0.75f);
            EXPECT_EQ(f32At(d, 1820), -1.0f);
            EXPECT_EQ(f32At(d, 1832), 1.5f);
            EXPECT_EQ(f32At(d, 1836), 2.5f);
            EXPECT_EQ(f32At(d, 1840), 3.5f);
            EXPECT_EQ(f32At(d, 1844), 4.5f);
            EXPECT_EQ(d[1830], 100);
            EXPECT_EQ(d[1831], 55);
        } else {
            // Two ranges are checked because 1824 to 1829 hold status bytes that are set even
            // without controllers.
            EXPECT_TRUE(allZero(d, 1806, 1824));
            EXPECT_TRUE(allZero(d, 1830, 1848));
        }
        EXPECT_EQ(d[1824], 90);
        EXPECT_EQ(d[1829], 95);
        EXPECT_TRUE(allZero(d, 1848, 1856));
        const std::uint32_t stored = u32At(d, 1856);
        // The CRC starts from 1, has no final XOR and covers everything before it, including the
        // six bytes the length leaves out.
        EXPECT_EQ(stored, referenceCrc(d, 1856, 1u, 0u));
        // Guards against the common CRC-32 form, with all-ones start and final inversion, being
        // swapped in.
        EXPECT_NE(stored, referenceCrc(d, 1856, 0xFFFFFFFFu, 0xFFFFFFFFu));
    }
}

// Real sockets on the loopback interface.
class DatagramLoopback : public ::testing::Test {
protected:
    // Port 0 gives each socket a free port, so tests read the receiver's with localPort(). A
    // failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(receiver.bind(QHostAddress::LocalHost, 0));
        ASSERT_TRUE(sender.bind(QHostAddress::AnyIPv4, 0));
    }

    // Looks for a datagram already queued before waiting for a new one. After two seconds without
    // any it returns an empty array, so the caller's comparison fails instead of hanging.
    QByteArray receive()
    {
        if (!receiver.hasPendingDatagrams() && !receiver.waitForReadyRead(2000)) {
            return {};
        }
        return receiver.receiveDatagram().data();
    }

    QUdpSocket receiver;
    QUdpSocket sender;
    std::atomic<std::uint64_t> counter{0};
};

TEST_F(DatagramLoopback, EveryKindArrivesByteIdenticalAndCountsOnce)
{
    const ExportHandFrame frame = fixtureFrame(HandId::Right);
    std::vector<QByteArray> sent;
    for (int mode : {0, 1, 3, 4}) {
        HandDatagramBuffer buf;
        const std::size_t n = buildHandDatagram(frame, mode == 3, mode, 42, buf);
        // QByteArray copies the bytes, so they outlive the buffer declared inside the loop.
        sent.emplace_back(reinterpret_cast<const char*>(buf.data()), int(n));
    }
    BodyDatagramBuffer body;
    buildBodyDatagram(fixtureBody(true), body);
    sent.emplace_back(reinterpret_cast<const char*>(body.data()), int(body.size()));

    for (const QByteArray& bytes : sent) {
        const std::uint64_t before = counter.load();
        ASSERT_TRUE(sendCountedDatagram(&sender, reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                        std::size_t(bytes.size()), QHostAddress::LocalHost, receiver.localPort(),
                                        &counter));
        EXPECT_EQ(counter.load(), before + 1);
        // Receiving after each send keeps one datagram in flight, so each is compared with its own
        // source.
        EXPECT_EQ(receive(), bytes);
    }
}

// Covers three ways to fail, an unbound socket, a null socket and a failed write, and then a null
// counter. The counter starts at 5 so that a reset to zero would show as well as an increment.
TEST_F(DatagramLoopback, UnsentDatagramsLeaveTheCounter)
{
    HandDatagramBuffer buf;
    const std::size_t n = buildHandDatagram(fixtureFrame(HandId::Left), false, 0, 1, buf);
    counter = 5;

    QUdpSocket unbound;
    EXPECT_FALSE(sendCountedDatagram(&unbound, buf.data(), n, QHostAddress::LocalHost, receiver.localPort(), &counter));
    EXPECT_FALSE(sendCountedDatagram(nullptr, buf.data(), n, QHostAddress::LocalHost, receiver.localPort(), &counter));
    // Bound, but the write fails: larger than any UDP payload.
    const std::vector<std::uint8_t> tooLarge(70000, 1);
    EXPECT_FALSE(sendCountedDatagram(&sender, tooLarge.data(), tooLarge.size(), QHostAddress::LocalHost,
                                     receiver.localPort(), &counter));
    EXPECT_EQ(counter.load(), 5u);
    // A null counter only turns counting off; the datagram must still go out and arrive with its
    // 240 bytes.
    EXPECT_TRUE(sendCountedDatagram(&sender, buf.data(), n, QHostAddress::LocalHost, receiver.localPort(), nullptr));
    EXPECT_EQ(receive().size(), 240);
    EXPECT_EQ(counter.load(), 5u);
}

}  // namespace
}  // namespace tav

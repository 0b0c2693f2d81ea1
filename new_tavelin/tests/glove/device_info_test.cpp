/*
 * Checks how a device information payload becomes reply fields, first from hand-built bytes given
 * straight to parseDeviceInfo, then through a query to a simulated glove whose reply is turned
 * into a HardwareDeviceInfo. The payload's length alone picks one of two layouts, so the tests
 * vary it around both limits. Table tests in between cover the serial number's text and the mask
 * of nodes whose calibration is waiting to be imported.
 */
#include "glove/device_info.h"
#include "glove/glove_texts.h"
#include "simulated_glove_fixture.h"

#include <QMetaType>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tav {
namespace {

// A payload with recognisable values at the offsets of the layout its length picks.
std::vector<std::uint8_t> payloadOf(std::size_t length)
{
    std::vector<std::uint8_t> payload(length, 0);
    // The shorter layout has a two-byte number at offset 8 where the full one has four characters,
    // so everything after it sits two bytes lower: the main serial starts at 84 in 252 bytes, but
    // at 82 in 250.
    const std::ptrdiff_t d = length < kDeviceInfoPayloadBytes ? -2 : 0;
    auto putU32 = [&](std::ptrdiff_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            payload[static_cast<std::size_t>(at + i)] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    };
    putU32(0, 0x01020304);
    putU32(4, 0x0A0B0C0D);
    if (d == 0) {
        std::memcpy(payload.data() + 8, "V1.2", 4);
    } else {
        // 12345 is 0x3039, stored low byte first as 0x39, 0x30. The parsed text is expected to
        // keep its last four digits, "2345".
        payload[8] = 12345 & 0xFF;
        payload[9] = 12345 >> 8;
    }
    putU32(12 + d, 0x11111111);           // node 0 serial, first word
    putU32(84 + d + 8, 0xABCDEF01);       // main serial, last word
    putU32(120 + d + 20, 0x00000777);     // forearm hardware version
    payload[static_cast<std::size_t>(144 + d + 10)] = 0x34;  // forearm base board
    payload[static_cast<std::size_t>(156 + d)] = 'T';
    putU32(196 + d + 4, 0x0000BEEF);      // node 1 fault code
    putU32(220 + d, 0x00050000);          // main fault code: nodes 0 and 2
    payload[static_cast<std::size_t>(224 + d + 2)] = 1;
    payload[static_cast<std::size_t>(230 + d)] = 1;
    payload[static_cast<std::size_t>(232 + d)] = 1;
    return payload;
}

TEST(DeviceInfoParsing, LayoutFollowsPayloadLength)
{
    // 300 shows that extra bytes are accepted, 251 that one byte less than the full length already
    // selects the older layout, and 249 that this layout needs 250.
    struct Case {
        std::size_t length;
        bool parses;
        const char* baseBoard;
    } const kCases[] = {
        {252, true, "V1.2"}, {300, true, "V1.2"}, {251, true, "2345"}, {250, true, "2345"}, {249, false, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.length);
        const auto payload = payloadOf(c.length);
        DeviceInfoReply reply;
        // No payload here carries a 9, so it must survive a rejected length and turn into 1 after
        // an accepted one.
        reply.hand = 9;
        ASSERT_EQ(parseDeviceInfo(payload.data(), payload.size(), &reply), c.parses);
        if (!c.parses) {
            EXPECT_EQ(reply.hand, 9);  // untouched
            continue;
        }
        EXPECT_EQ(reply.mainSoftwareVersion, 0x01020304u);
        EXPECT_EQ(reply.mainHardwareVersion, 0x0A0B0C0Du);
        EXPECT_STREQ(reply.mainBaseBoardVersion.data(), c.baseBoard);
        EXPECT_EQ(reply.nodeSerial[0].words[0], 0x11111111u);
        EXPECT_EQ(reply.mainSerial.words[2], 0xABCDEF01u);
        EXPECT_EQ(reply.nodeHardwareVersion[5], 0x777u);
        EXPECT_EQ(reply.nodeBaseBoardVersion[5], 0x34u);
        EXPECT_EQ(reply.infoText[0], 'T');
        EXPECT_EQ(reply.infoText[19], 0);
        EXPECT_EQ(reply.nodeFaultCode[1], 0xBEEFu);
        EXPECT_EQ(reply.mainFaultCode, 0x00050000u);
        EXPECT_EQ(reply.nodeFactoryCalib[2], 1);
        EXPECT_EQ(reply.mainFactoryCalib, 1);
        EXPECT_EQ(reply.hand, 1);
    }
}

// A number of zero gives no text at all, rather than "0" or "0000".
TEST(DeviceInfoParsing, OlderLayoutWithoutBaseBoardNumberHasEmptyText)
{
    auto payload = payloadOf(250);
    payload[8] = payload[9] = 0;
    DeviceInfoReply reply;
    ASSERT_TRUE(parseDeviceInfo(payload.data(), payload.size(), &reply));
    EXPECT_STREQ(reply.mainBaseBoardVersion.data(), "");
}

TEST(DeviceSerialText, TwentyFourUpperCaseDigits)
{
    // Each word gives eight zero-padded digits, in array order. An all-zero serial still formats
    // to 24 characters, so emptiness has to be asked of isEmpty().
    struct Case {
        std::array<std::uint32_t, 3> words;
        const char* text;
        bool empty;
    } const kCases[] = {
        {{0x1A2B3C4D, 0, 0xFFFFFFFF}, "1A2B3C4D00000000FFFFFFFF", false},
        {{0, 0, 0}, "000000000000000000000000", true},
        {{0, 0, 1}, "000000000000000000000001", false},
    };
    for (const Case& c : kCases) {
        DeviceSerial serial;
        serial.words = c.words;
        EXPECT_EQ(formatDeviceSn(serial), c.text);
        EXPECT_EQ(serial.isEmpty(), c.empty);
    }
}

TEST(HardwareDeviceInfo, PendingCalibrationImportNeedsMismatchAndCalibration)
{
    // Mask bit n needs both fault bit 16 + n and a nonzero calibration byte for node n. Row three
    // sets all six fault bits but has calibration at nodes 0 and 5 only, giving 0b100001; its 2
    // and 0x80 show that values other than 1 count. The last row shows that fault bits below 16
    // add nothing.
    struct Case {
        std::uint32_t mainFaultCode;
        std::array<std::uint8_t, 6> factoryCalib;
        std::uint8_t mask;
    } const kCases[] = {
        {(1u << 16) | (1u << 18), {1, 0, 1, 0, 0, 0}, 0b000101},
        {(1u << 16) | (1u << 18), {0, 0, 0, 0, 0, 0}, 0},
        {0x003F0000, {2, 0, 0, 0, 0, 0x80}, 0b100001},
        {0x0000FFFF, {1, 1, 1, 1, 1, 1}, 0},
    };
    for (const Case& c : kCases) {
        HardwareDeviceInfo info;
        info.mainFaultCode = c.mainFaultCode;
        info.nodeFactoryCalib = c.factoryCalib;
        EXPECT_EQ(info.pendingCalibImportMask(), c.mask);
    }
}

TEST(HardwareDeviceInfo, IsARegisteredMetaType)
{
    EXPECT_STREQ(QMetaType::fromType<HardwareDeviceInfo>().name(), "tav::HardwareDeviceInfo");
}

using DeviceInfoQuery = test::SimulatedGloveTest;

TEST_F(DeviceInfoQuery, ReadsTheGlovesIdentityInBothLayouts)
{
    for (const std::size_t payloadBytes : {kDeviceInfoPayloadBytes, kDeviceInfoMinPayloadBytes}) {
        SCOPED_TRACE(payloadBytes);
        sim::GloveSimulatorOptions options;
        options.deviceInfoPayloadBytes = payloadBytes;
        // Bit 17 belongs to node 1, hence the mask 0b000010 below. This relies on the simulator's
        // default identity having node 1 calibrated.
        options.identity.mainFaultCode = 1u << 17;
        options.identity.hand = 0;
        const DeviceInfoReply expected = options.identity;
        startGlove(options);

        DeviceInfoReply reply;
        QString error;
        ASSERT_TRUE(queryDeviceInfo(&port, &reply, 1000, &error)) << error.toStdString();
        EXPECT_EQ(error, QString());
        const HardwareDeviceInfo info = makeHardwareDeviceInfo(reply);
        EXPECT_EQ(formatDeviceSn(info.mainSerial), formatDeviceSn(expected.mainSerial));
        for (int node = 0; node < kGloveNodeCount; ++node) {
            EXPECT_EQ(info.nodeSerial[node].words, expected.nodeSerial[node].words);
        }
        EXPECT_EQ(info.nodeSoftwareVersion, expected.nodeSoftwareVersion);
        EXPECT_EQ(info.nodeBaseBoardVersion, expected.nodeBaseBoardVersion);
        EXPECT_EQ(info.pendingCalibImportMask(), 0b000010);
        EXPECT_EQ(info.hand, 0);
        // Ends this round before the next startGlove. The test framework calls TearDown again
        // after the body, so it has to bear repeated calls.
        TearDown();
    }
}

TEST_F(DeviceInfoQuery, ShortPayloadIsAFormatError)
{
    sim::GloveSimulatorOptions options;
    // One byte under the minimum: the query must report a format error, not a missing reply, and
    // leave the caller's reply alone.
    options.deviceInfoPayloadBytes = 249;
    startGlove(options);
    DeviceInfoReply reply;
    reply.hand = 7;
    QString error;
    EXPECT_FALSE(queryDeviceInfo(&port, &reply, 1000, &error));
    EXPECT_EQ(error, gloveText(GloveText::BadParameterFormat));
    EXPECT_EQ(reply.hand, 7);
}

}  // namespace
}  // namespace tav

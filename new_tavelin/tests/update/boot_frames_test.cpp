/*
 * Checks the bytes of the frames built for the bootloader, and the two settings that supply guard
 * values and a channel token. The frame tests call a builder with known arguments, then compare
 * with literal hex or read single fields back through small little-endian readers and recompute
 * the trailing CRC. The settings tests store a value through QSettings under an isolated fixture
 * and then call the function that reads it. Refused arguments and unusable settings show up as an
 * empty result, so emptiness is checked alongside the bytes.
 */
#include "update/firmware/boot_frames.h"
#include "update/firmware/firmware_file.h"
#include "update/firmware/firmware_settings.h"

#include "isolated_settings.h"

#include <QSettings>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

namespace tav::fw {
namespace {

// Starts at the highest byte and shifts, so the byte at the given offset ends lowest: 00 24 01 00
// reads as 0x00012400. The cast to quint8 stops a negative char from spreading its sign into the
// upper bits.
quint32 u32At(const QByteArray& frame, int at)
{
    quint32 value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | static_cast<quint8>(frame[at + i]);
    }
    return value;
}

// The low byte comes first: 00 02 reads as 512.
quint32 u16At(const QByteArray& frame, int at)
{
    return static_cast<quint8>(frame[at]) | static_cast<quint8>(frame[at + 1]) << 8;
}

float f32At(const QByteArray& frame, int at)
{
    const quint32 bits = u32At(frame, at);
    float value = 0;
    // Copying the bits gives the float with exactly that pattern, without reading an integer
    // through a float pointer.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The last four bytes are the CRC (initial 1) of everything before them.
bool crcTrailerOk(const QByteArray& frame)
{
    // An empty or four-byte frame has nothing before its trailer, so the test for a positive
    // length must come before the CRC is computed.
    const int checked = static_cast<int>(frame.size()) - 4;
    return checked > 0 && crc32(1, frame.constData(), static_cast<unsigned>(checked)) == u32At(frame, checked);
}

TEST(BootFrames, GetSyncIsByteExact)
{
    // The frame is 34 bytes: sync 55 AA, command 21 00, length 18 00 for 24 parameter bytes, the
    // parameters and a 4-byte CRC.
    const QByteArray expected = QByteArray::fromHex("55AA21001800") + QByteArray(24, '\0') + QByteArray::fromHex("1D788E02");
    EXPECT_EQ(makeCommandFrame(boot_command::kGetSync, 0, 0, 0, 0, 0, 0).toHex(), expected.toHex());
}

TEST(BootFrames, CommandParametersAreLittleEndian)
{
    // The two floats take bytes 6 to 13 and the four integers bytes 14 to 29. For example 100.0f
    // is 0x42C80000 and is sent as 00 00 C8 42, and INT32_MIN is sent as 00 00 00 80.
    const QByteArray frame = makeCommandFrame(0x88B8, 100.0f, -0.5f, -1, 0x01020304, 7, INT32_MIN);
    ASSERT_EQ(frame.size(), boot_frame::kCommandFrameBytes);
    EXPECT_EQ(frame.left(6).toHex(), QByteArray("55aab8881800"));
    EXPECT_EQ(frame.mid(6, 8).toHex(), QByteArray("0000c842000000bf"));
    EXPECT_EQ(frame.mid(14, 16).toHex(), QByteArray("ffffffff040302010700000000000080"));
    EXPECT_TRUE(crcTrailerOk(frame));
    EXPECT_EQ(deviceInfoRequest().left(6).toHex(), QByteArray("55aa01001800"));
    EXPECT_EQ(deviceInfoRequest().mid(6, 24), QByteArray(24, '\0'));
}

TEST(BootFrames, DataFrameIsAlwaysFullSize)
{
    QByteArray chunk(512, '\0');
    for (int i = 0; i < chunk.size(); ++i) {
        // A counting pattern makes a chunk that is shifted or cut short differ from the expected
        // bytes.
        chunk[i] = static_cast<char>(i * 7 + 1);
    }
    // The payload is 1024 data bytes, a 4-byte address, a 2-byte size and one last byte, 1031 or
    // 0x0407 in all. A 512-byte chunk is padded with zeros, so the address still sits at 6 + 1024
    // = 1030.
    const QByteArray frame = makeDataFrame(0x27, 0, 0x00012400, 512, chunk.constData());
    ASSERT_EQ(frame.size(), boot_frame::kDataFrameBytes);
    EXPECT_EQ(frame.left(6).toHex(), QByteArray("55aa27000704"));  // payload length 1031
    EXPECT_EQ(frame.mid(6, 512), chunk);
    EXPECT_EQ(frame.mid(518, 512), QByteArray(512, '\0'));
    EXPECT_EQ(u32At(frame, 1030), 0x00012400u);
    EXPECT_EQ(u16At(frame, 1034), 512u);
    EXPECT_EQ(frame[1036], '\0');
    EXPECT_TRUE(crcTrailerOk(frame));

    // A null chunk leaves the data area zero, but the size field still carries the 16 that was
    // passed. The second argument lands in the last payload byte.
    const QByteArray nothing = makeDataFrame(0x27, 3, 16, 16, nullptr);
    ASSERT_EQ(nothing.size(), boot_frame::kDataFrameBytes);
    EXPECT_EQ(nothing.mid(6, 1024), QByteArray(1024, '\0'));
    EXPECT_EQ(u16At(nothing, 1034), 16u);
    EXPECT_EQ(nothing[1036], '\x03');

    // 1024 bytes fill the data area exactly; one more is refused with an empty frame and not cut
    // down.
    EXPECT_EQ(makeDataFrame(0x27, 0, 0, 1024, QByteArray(1024, 'x').constData()).mid(6, 1024), QByteArray(1024, 'x'));
    EXPECT_TRUE(makeDataFrame(0x27, 0, 0, 1025, QByteArray(1025, 'x').constData()).isEmpty());
}

TEST(BootFrames, CompactDataFrameCarriesOnlyTheChunk)
{
    const QByteArray chunk = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    const QByteArray frame = makeCompactDataFrame(0x27, 0, 0x40, 16, chunk.constData());
    // Without padding the payload is 16 + 7 = 23 bytes, and with 6 header and 4 CRC bytes the
    // frame is 33. An empty chunk gives 6 + 7 + 4 = 17.
    ASSERT_EQ(frame.size(), 33);
    EXPECT_EQ(frame.left(6).toHex(), QByteArray("55aa27001700"));  // one-byte command, zero, length 23
    EXPECT_EQ(frame.mid(6, 16), chunk);
    EXPECT_EQ(u32At(frame, 22), 0x40u);
    EXPECT_EQ(u16At(frame, 26), 16u);
    EXPECT_EQ(frame[28], '\0');
    EXPECT_TRUE(crcTrailerOk(frame));
    EXPECT_EQ(makeCompactDataFrame(0x27, 0, 0, 0, nullptr).size(), 17);
    // 0xFFFF data bytes plus the 7 others do not fit the 16-bit length field.
    EXPECT_TRUE(makeCompactDataFrame(0x27, 0, 0, 0xFFFF, nullptr).isEmpty());
}

class BootSettings : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no setting is written unless
    // the isolated store is in place.
    void SetUp() override { ASSERT_TRUE(settings.isValid()); }
    test::IsolatedSettings settings;
};

// Without configured guard values no frame is made: the program has none of its own.
TEST_F(BootSettings, EnterBootloaderCarriesTheGuardValues)
{
    struct Case {
        const char* name;
        const char* setting;  // nullptr: absent
        std::optional<BootGuardValues> expected;
    };
    // Commas and runs of spaces both separate, and integers may be signed hex: 0x10 is 16 and
    // -0x20 is -32. A wrong count, a zero integer, nan, a fraction in an integer place or
    // 4294967295, which exceeds a signed 32-bit value, refuses the whole setting.
    const Case cases[] = {
        {"absent", nullptr, std::nullopt},
        {"commas", "1.5,-2,3,4,5,6", BootGuardValues{1.5f, -2.0f, 3, 4, 5, 6}},
        {"spaces and hex", "0.25 8  0x10 -0x20 0x7FFFFFFF 1", BootGuardValues{0.25f, 8.0f, 16, -32, 0x7FFFFFFF, 1}},
        {"zero integer", "1,2,3,0,5,6", std::nullopt},
        {"five values", "1,2,3,4,5", std::nullopt},
        {"seven values", "1,2,3,4,5,6,7", std::nullopt},
        {"not a number", "nan,2,3,4,5,6", std::nullopt},
        {"float as integer", "1,2,3.5,4,5,6", std::nullopt},
        {"out of range", "1,2,3,4,5,4294967295", std::nullopt},
    };
    for (const Case& c : cases) {
        QSettings store;
        if (c.setting) {
            store.setValue(QLatin1String(firmware_settings::kBootGuardSetting), QString::fromLatin1(c.setting));
        } else {
            store.remove(QLatin1String(firmware_settings::kBootGuardSetting));
        }
        store.sync();
        const QByteArray frame = enterBootloaderFrame();
        // A malformed value must be reported as missing just like an absent one, so this list and
        // the empty frame below agree.
        EXPECT_EQ(missingFirmwareSettings().contains(QLatin1String(firmware_settings::kBootGuardSetting)),
                  !c.expected)
            << c.name;
        if (!c.expected) {
            EXPECT_TRUE(frame.isEmpty()) << c.name;
            continue;
        }
        ASSERT_EQ(frame.size(), boot_frame::kCommandFrameBytes) << c.name;
        EXPECT_EQ(frame.left(6).toHex(), QByteArray("55aabb881800")) << c.name;
        // Exact comparison works because the float values in the table are all exact in binary.
        EXPECT_EQ(f32At(frame, 6), c.expected->p1) << c.name;
        EXPECT_EQ(f32At(frame, 10), c.expected->p2) << c.name;
        EXPECT_EQ(static_cast<qint32>(u32At(frame, 14)), c.expected->p3) << c.name;
        EXPECT_EQ(static_cast<qint32>(u32At(frame, 18)), c.expected->p4) << c.name;
        EXPECT_EQ(static_cast<qint32>(u32At(frame, 22)), c.expected->p5) << c.name;
        EXPECT_EQ(static_cast<qint32>(u32At(frame, 26)), c.expected->p6) << c.name;
        EXPECT_TRUE(crcTrailerOk(frame)) << c.name;
    }
}

TEST_F(BootSettings, ChannelTokenIsSixteenPrintableCharacters)
{
    QSettings().remove(QLatin1String(firmware_settings::kChannelTokenSetting));
    EXPECT_TRUE(channelHandshakeToken().isEmpty()) << "none of the program's own";
    const QByteArray fallback;
    struct Case {
        QString setting;
        QByteArray expected;
    };
    // The length must be exactly 16, so 15 and 17 are refused. Punctuation and spaces pass
    // unchanged, but an accented letter or a tab as the sixteenth character does not.
    const Case cases[] = {
        {QStringLiteral("ABCDEFGHIJKLMNOP"), "ABCDEFGHIJKLMNOP"},
        {QStringLiteral("A,B C-D.E/F=G+H!"), "A,B C-D.E/F=G+H!"},
        {QStringLiteral("ABCDEFGHIJKLMNO"), fallback},
        {QStringLiteral("ABCDEFGHIJKLMNOPQ"), fallback},
        {QStringLiteral("ABCDEFGHIJKLMNO\u00e9"), fallback},
        {QStringLiteral("ABCDEFGHIJKLMNO\t"), fallback},
    };
    for (const Case& c : cases) {
        QSettings().setValue(QLatin1String(firmware_settings::kChannelTokenSetting), c.setting);
        EXPECT_EQ(channelHandshakeToken(), c.expected) << c.setting.toStdString();
    }
}

}  // namespace
}  // namespace tav::fw

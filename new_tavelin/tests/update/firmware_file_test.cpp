/*
 * Checks how an encrypted firmware file is accepted or refused, how its APP image is located and
 * how its CRC is computed. Files are made by encrypting synthetic plaintext and are written to the
 * folder of an isolated settings object, and the firmware key is read from QSettings of the same
 * run. The table-driven test covers limits and vector rules, while the single tests cover what is
 * refused before decryption, the CRC, the cipher and the key setting. Error texts are compared in
 * full, so they also show which check came first.
 */
#include "update/firmware/firmware_file.h"
#include "update/firmware/firmware_settings.h"

#include "firmware_fixture.h"
#include "isolated_settings.h"

#include <QDir>
#include <QSettings>

#include <gtest/gtest.h>

namespace tav::fw {
namespace {

namespace fx = fixture;

TEST(FirmwareCrc32, CheckValues)
{
    // Starting at 0 gives this value and not 0x352441C2, the usual CRC-32 of "abc", which inverts
    // its start value and its result.
    EXPECT_EQ(crc32(0, "abc", 3), 0xCA6598D0u);
    EXPECT_EQ(crc32(1, "abc", 3), 0xCBA7F2E7u);
    for (const quint32 initial : {0u, 1u, 0xDEADBEEFu}) {
        // A length of zero hands the start value back unchanged, and the null pointer is not read.
        EXPECT_EQ(crc32(initial, nullptr, 0), initial);
    }
}

class FirmwareFileTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a usable folder.
    void SetUp() override { ASSERT_TRUE(settings.isValid()); }

    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = QDir(settings.path()).filePath(name);
        // EXPECT and not ASSERT, since gtest's fatal macros work only in functions that return
        // void.
        EXPECT_TRUE(fx::writeFile(path, bytes));
        return path;
    }

    // A file of that size that takes no disk space.
    QString sparseFile(const QString& name, qint64 bytes)
    {
        const QString path = QDir(settings.path()).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(bytes));
        return path;
    }

    // gtest builds a new fixture for each test, so a key changed through QSettings in one test is
    // set up afresh for the next.
    test::IsolatedSettings settings;
};

struct ValidationCase {
    const char* name;
    const char* fileName;
    fx::SyntheticFirmware firmware;
    // Encrypts with a key that differs from the program's in one bit.
    bool otherKey;
    const char* error;  // nullptr: accepted
    // Compared for accepted files only; refused rows carry 0 as a filler.
    qint64 appOffset;
};

// Largest APP image that passes, 245760 bytes. An image one 16-byte block longer is refused.
constexpr qint64 kStaging = 0x3C000;

// A vector counts when its stack pointer lies in 0x1FFE0000 to 0x2007FFFF and its reset handler is
// odd and lies in 0x00010001 to 0x000FFFFF; the rows step just past each bound. A vector offset of
// -1 writes no vector. In the last row the image would be exactly 0x3C000 bytes, because file size
// and offset both grow by 16, so it is the limit on the whole file that refuses it.
const ValidationCase kValidationCases[] = {
    {"CapitalSuffixPasses", "app.FIRMWARE", {4096, 0}, false, nullptr, 0},
    {"SixteenBytesWithoutVector", "a.firmware", {16, -1}, false, "Firmware APP vector was not found", 0},
    {"VectorAtZeroTakesWholeFile", "a.firmware", {0x2000, 0}, false, nullptr, 0},
    {"FirstVectorAt0x10000FillsStaging", "a.firmware", {0x10000 + kStaging, 0x10000}, false, nullptr, 0x10000},
    {"OneBlockMoreThanStaging", "a.firmware", {0x10000 + kStaging + 16, 0x10000}, false,
     "Detected APP image size is invalid", 0},
    {"WholeFileOneBlockTooLarge", "a.firmware", {kStaging + 16, 0}, false, "Detected APP image size is invalid", 0},
    {"LastBlockIsTheImage", "a.firmware", {0x100, 0xF0}, false, nullptr, 0xF0},
    {"EvenResetHandlerIsNoVector", "a.firmware", {0x100, 0, 0x20010000, 0x000104C0}, false,
     "Firmware APP vector was not found", 0},
    {"StackPointerAboveRangeIsNoVector", "a.firmware", {0x100, 0, 0x20080000, 0x000104C1}, false,
     "Firmware APP vector was not found", 0},
    {"StackPointerBelowRangeIsNoVector", "a.firmware", {0x100, 0, 0x1FFDFFFF, 0x000104C1}, false,
     "Firmware APP vector was not found", 0},
    {"ResetHandlerBelowRangeIsNoVector", "a.firmware", {0x100, 0, 0x20000000, 0x0000FFFF}, false,
     "Firmware APP vector was not found", 0},
    {"ResetHandlerAboveRangeIsNoVector", "a.firmware", {0x100, 0, 0x20000000, 0x00100001}, false,
     "Firmware APP vector was not found", 0},
    {"NegativeWordsAreNoVector", "a.firmware", {0x100, 0, 0xA0000000, 0x800104C1}, false,
     "Firmware APP vector was not found", 0},
    {"LowestBoundsPass", "a.firmware", {0x100, 0x20, 0x1FFE0000, 0x00010001}, false, nullptr, 0x20},
    {"HighestBoundsPass", "a.firmware", {0x100, 0x20, 0x2007FFFF, 0x000FFFFF}, false, nullptr, 0x20},
    {"WrongKeyFindsNoVector", "a.firmware", {0x1000, 0}, true, "Firmware APP vector was not found", 0},
    {"BinSuffixRefused", "a.bin", {0x100, 0}, false, "Firmware file must use .firmware suffix", 0},
    {"NoSuffixRefused", "firmware", {0x100, 0}, false, "Firmware file must use .firmware suffix", 0},
    {"EmptyFile", "a.firmware", {0, -1}, false, "Firmware file is empty", 0},
    {"LargestPossibleFile", "a.firmware", {0x100000 + kStaging, 0x100000}, false, nullptr, 0x100000},
    {"OneBlockPastTheLargestFile", "a.firmware", {0x100000 + kStaging + 16, 0x100000 + 16}, false,
     "Firmware file is too large to be a firmware image", 0},
};

class FirmwareValidation : public FirmwareFileTest, public ::testing::WithParamInterface<ValidationCase> {};

TEST_P(FirmwareValidation, ChecksInOrder)
{
    const ValidationCase& c = GetParam();
    FirmwareKey otherKey = fx::simulatedGloveKey();
    // One flipped bit is enough to garble the AES output. The refusal is then the missing vector,
    // as no earlier step notices a wrong key.
    otherKey[0] ^= 0x01;
    const QByteArray plain = fx::syntheticPlaintext(c.firmware);
    const QString path = write(c.fileName, c.otherKey ? fx::encryptFirmware(plain, otherKey) : fx::encryptFirmware(plain));

    FirmwareImageInfo info;
    // Marker values: a refusal must replace the stale error but leave info as the caller had it.
    info.fileName = QStringLiteral("untouched");
    QString error = QStringLiteral("stale");
    const bool ok = validateFirmwareFile(path, &info, &error);
    if (c.error) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, QString::fromLatin1(c.error));
        EXPECT_EQ(info.fileName, QStringLiteral("untouched"));
        return;
    }
    ASSERT_TRUE(ok) << error.toStdString();
    EXPECT_EQ(info.appOffset, c.appOffset);
    // The image runs from the vector to the end of the file: 0x100 bytes with the vector at 0xF0
    // leave 16.
    EXPECT_EQ(info.imageSize, c.firmware.sizeBytes - c.appOffset);
    EXPECT_EQ(info.fileName, QString::fromLatin1(c.fileName));
    EXPECT_EQ(info.absolutePath, QDir(settings.path()).absoluteFilePath(c.fileName));
}

// The case names become part of the test names, so they must be unique and purely alphanumeric.
INSTANTIATE_TEST_SUITE_P(Files, FirmwareValidation, ::testing::ValuesIn(kValidationCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FirmwareFileTest, RefusalsBeforeDecryption)
{
    struct Case {
        const char* name;
        QString path;
        const char* error;
    };
    // The folder carries the right suffix, so the refusal can come only from its not being a file.
    QDir(settings.path()).mkdir(QStringLiteral("folder.firmware"));
    // The 17-byte pair fixes the order of two checks: with a wrong suffix the same content reports
    // the suffix, not the alignment. The 1.5 GiB file is a multiple of 16 and passes both, which
    // leaves its size as the reason.
    const Case cases[] = {
        {"missing", QDir(settings.path()).filePath(QStringLiteral("missing.firmware")), "Firmware file does not exist"},
        {"empty path", QString(), "Firmware file does not exist"},
        {"folder", QDir(settings.path()).filePath(QStringLiteral("folder.firmware")), "Firmware file does not exist"},
        {"17 bytes", write(QStringLiteral("odd.firmware"), QByteArray(17, '\x11')),
         "Encrypted firmware size must be 16-byte AES aligned"},
        {"17 bytes, wrong suffix", write(QStringLiteral("odd.bin"), QByteArray(17, '\x11')),
         "Firmware file must use .firmware suffix"},
        {"1.5 GiB, refused unread", sparseFile(QStringLiteral("huge.firmware"), qint64(3) << 29),
         "Firmware file is too large to be a firmware image"},
    };
    for (const Case& c : cases) {
        QString error;
        EXPECT_FALSE(validateFirmwareFile(c.path, nullptr, &error)) << c.name;
        EXPECT_EQ(error, QString::fromLatin1(c.error)) << c.name;
    }
    // A caller may pass null for the error text too, even when the file is refused.
    EXPECT_FALSE(validateFirmwareFile(cases[0].path, nullptr, nullptr));
}

TEST_F(FirmwareFileTest, ImageWithoutFillerHasCrcOfImageAlone)
{
    // The image is exactly 0x3C000 bytes, so it fills the staging area and no fill bytes enter the
    // CRC. That lets the expected value be computed from the plaintext alone.
    const fx::SyntheticFirmware firmware{0x10000 + kStaging, 0x10000};
    const QByteArray plain = fx::syntheticPlaintext(firmware);
    FirmwareImageInfo info;
    ASSERT_TRUE(validateFirmwareFile(write(QStringLiteral("full.firmware"), fx::encryptFirmware(plain)), &info, nullptr));
    EXPECT_EQ(info.imageCrc, crc32(0, plain.constData() + 0x10000, static_cast<unsigned>(kStaging)));
}

TEST_F(FirmwareFileTest, ExtractRejectsOffsetsOutsideThePlaintext)
{
    const QByteArray plain(64, '\0');
    // One block before the start, the first offset past the end, and one far beyond it. The CRC
    // must keep its old value of 7 in each case.
    for (const qint64 offset : {qint64{-16}, qint64{64}, qint64{1000}}) {
        QString error;
        quint32 crc = 7;
        EXPECT_FALSE(extractAppImage(plain, offset, &crc, &error));
        EXPECT_EQ(error, QStringLiteral("Firmware APP vector was not found"));
        EXPECT_EQ(crc, 7u);
    }
    QString error;
    // Offset 8 lies inside the plaintext but leaves 56 bytes, which is not a whole number of
    // 16-byte blocks, so the size is refused and not the offset.
    EXPECT_FALSE(extractAppImage(plain, 8, nullptr, &error));
    EXPECT_EQ(error, QStringLiteral("Detected APP image size is invalid"));
}

TEST_F(FirmwareFileTest, DecryptsTheAes256KnownAnswer)
{
    // The AES-256 example of FIPS 197 as a one-block file. It checks the cipher against the
    // standard and not against the fixture's own encryption. The plaintext holds no APP vector,
    // which shows that decrypting alone does not look for one.
    QSettings().setValue(QLatin1String(firmware_settings::kKeySetting),
                         QStringLiteral("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"));
    const QString path = write(QStringLiteral("fips.firmware"), QByteArray::fromHex("8ea2b7ca516745bfeafc49904b496089"));
    QByteArray plain;
    QString error;
    ASSERT_TRUE(decryptFirmwareFile(path, &plain, &error)) << error.toStdString();
    EXPECT_EQ(plain.toHex(), QByteArray("00112233445566778899aabbccddeeff"));
}

TEST_F(FirmwareFileTest, MalformedKeySettingRefusesEveryFile)
{
    const QString path = write(QStringLiteral("good.firmware"), fx::encryptFirmware(fx::syntheticPlaintext({4096, 0})));
    // Shows that the file is good, so the refusals below are due to the key setting. The setting
    // is read again on each call, with no earlier key kept.
    ASSERT_TRUE(validateFirmwareFile(path, nullptr, nullptr));
    QSettings().remove(QLatin1String(firmware_settings::kKeySetting));
    QString absentError;
    EXPECT_FALSE(validateFirmwareFile(path, nullptr, &absentError)) << "no key of the program's own";
    EXPECT_EQ(absentError, QStringLiteral("Cannot open firmware file to decrypt: firmware key setting is invalid"));
    // Empty, too short, 63 digits, 65 digits, and 64 characters of which the last is not a hex
    // digit.
    for (const char* key : {"", "00", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1",
                            "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f0",
                            "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1g"}) {
        QSettings().setValue(QLatin1String(firmware_settings::kKeySetting), QString::fromLatin1(key));
        QString error;
        EXPECT_FALSE(validateFirmwareFile(path, nullptr, &error)) << key;
        EXPECT_EQ(error, QStringLiteral("Cannot open firmware file to decrypt: firmware key setting is invalid"));
        // The error text must not repeat the key; four of its leading digits stand for the whole
        // here.
        EXPECT_FALSE(error.contains(QLatin1String("0001")));
    }
    // Upper-case digits and a trailing space are tolerated, so a key pasted by hand still works.
    QSettings().setValue(QLatin1String(firmware_settings::kKeySetting),
                         QString::fromLatin1(sim::kFirmwareKeyHex).toUpper() + QLatin1Char(' '));
    EXPECT_TRUE(validateFirmwareFile(path, nullptr, nullptr));
}

}  // namespace
}  // namespace tav::fw

// Writes synthetic .firmware files into a folder, validates them and prints, per
// file, its decrypted plaintext's path, the APP offset and the image CRC, for an
// independent check of the CRC.
#include "update/firmware/firmware_file.h"

#include "firmware_fixture.h"
#include "isolated_settings.h"

#include <QDir>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: firmware_crc_probe <folder>\n");
        return 2;
    }
    // Must exist before the first file is checked, because the firmware key is read from
    // QSettings.
    const tav::test::IsolatedSettings settings;
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // The image size is the first number less the second. The second file leaves 0x4C000 - 0x10000
    // = 0x3C000 bytes, the largest image that passes, and the fourth is a single 16-byte block
    // that is all image.
    const tav::fw::fixture::SyntheticFirmware files[] = {
        {0x2000, 0x100, 0x20010000, 0x000104C1, 7},
        {0x10000 + 0x3C000, 0x10000, 0x2007FF00, 0x00010001, 8},
        {0x40000, 0x4000, 0x1FFE0000, 0x000FFFFF, 9},
        {16, 0, 0x20000000, 0x00020001, 10},
    };
    int index = 0;
    for (const auto& firmware : files) {
        const QString name = folder.filePath(QStringLiteral("probe%1.firmware").arg(index));
        // The index rises here and not one statement earlier, so both names of a file carry the
        // same number.
        const QString plainName = folder.filePath(QStringLiteral("probe%1.plain").arg(index++));
        tav::fw::FirmwareImageInfo info;
        QByteArray plain;
        QString error;
        // The chain stops at the first step that fails, so nothing is decrypted that did not
        // validate. The write steps set no error text.
        if (!tav::fw::fixture::writeFile(name, tav::fw::fixture::encryptFirmware(tav::fw::fixture::syntheticPlaintext(firmware))) ||
            !tav::fw::validateFirmwareFile(name, &info, &error) || !tav::fw::decryptFirmwareFile(name, &plain, &error) ||
            !tav::fw::fixture::writeFile(plainName, plain)) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(name), qPrintable(error));
            return 1;
        }
        std::printf("%s %lld %lld %u\n", qPrintable(plainName), static_cast<long long>(info.appOffset),
                    static_cast<long long>(info.imageSize), info.imageCrc);
    }
    return 0;
}

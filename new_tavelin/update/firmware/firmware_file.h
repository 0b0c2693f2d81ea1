#pragma once

#include "update/firmware/firmware_settings.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace tav::fw {

// Layout of a .firmware file and of the bootloader's staging area.
namespace firmware_file {
constexpr qint64 kAesBlockBytes = 16;
constexpr qint64 kMaxAppImageBytes = 0x3C000;  // the bootloader's 240 KiB RAM staging area
// The largest file that can hold a valid image: the data before the APP is the flash below it,
// which lies under 1 MiB since the reset handler must; a larger file is refused unread.
constexpr qint64 kMaxFileBytes = 0x100000 + kMaxAppImageBytes;
constexpr std::uint8_t kImageFillByte = 0xFF;
constexpr std::int32_t kStackPointerMin = 0x1FFE0000;
constexpr std::int32_t kStackPointerMax = 0x2007FFFF;
constexpr std::int32_t kResetHandlerMin = 0x10000;
constexpr std::int32_t kResetHandlerMax = 0xFFFFF;
constexpr std::uint32_t kImageCrcInitial = 0;
constexpr std::uint32_t kFrameCrcInitial = 1;
}  // namespace firmware_file

// What an upgrade needs to know about a checked file.
struct FirmwareImageInfo {
    QString absolutePath;
    QString fileName;
    quint32 imageCrc = 0;     // CRC the bootloader reports once the padded image is staged
    qint64 imageSize = 0;     // encrypted bytes to send, from appOffset to the end of the file
    qint64 appOffset = 0;     // the same in ciphertext and plaintext (ECB keeps positions)
};

// Reflected CRC-32 (polynomial 0xEDB88320), caller's initial value, no final XOR:
// initial 1 for every frame, 0 for the firmware image.
quint32 crc32(quint32 initial, const char* data, unsigned length);

// Checks the file, decrypts it, finds the APP image and its CRC. On failure the
// English error text (shown untranslated) and false; out is then left unchanged.
bool validateFirmwareFile(const QString& path, FirmwareImageInfo* out, QString* error);

// AES-256-ECB without padding, every whole block decrypted in place; false for
// a length that is not a multiple of 16.
bool decryptBlocks(QByteArray& bytes, const FirmwareKey& key);

// Reads the whole file (none larger than kMaxFileBytes) and decrypts it in place with the
// configured key.
bool decryptFirmwareFile(const QString& path, QByteArray* plain, QString* error);

// Checks the image bounds at offset and computes the padded image's CRC.
bool extractAppImage(const QByteArray& plain, qint64 offset, quint32* crc, QString* error);

}  // namespace tav::fw

/*
 * Builds repeatable firmware images for tests, encrypts them and writes them to disk. The
 * plaintext is seeded noise with at most one deliberate vector table, and encryption keeps its
 * length, so offsets mean the same in both forms.
 */
#include "firmware_fixture.h"

#include "glove_device.h"

#include <QFile>

#include <openssl/evp.h>

#include <memory>
#include <random>

namespace tav::fw::fixture {
namespace {

// Writes the low byte first on any host: 0x000104C1 becomes C1 04 01 00.
void putU32(QByteArray& bytes, qint64 at, quint32 value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

}  // namespace

QByteArray syntheticPlaintext(const SyntheticFirmware& firmware)
{
    QByteArray plain(firmware.sizeBytes, '\0');
    // The standard fixes this generator's sequence, so a seed gives the same bytes on every
    // platform.
    std::mt19937 random(firmware.seed);
    for (char& byte : plain) {
        byte = static_cast<char>(random() & 0xFF);
    }
    const qint64 clearUntil = firmware.vectorOffset < 0 ? plain.size() : firmware.vectorOffset;
    // An even reset-handler word rules out every aligned position before the table.
    for (qint64 at = 0; at + 8 <= clearUntil && at + 8 <= plain.size(); at += 16) {
        plain[at + 4] = static_cast<char>(plain[at + 4] & ~1);
    }
    // A table that would not fit whole is left out silently.
    if (firmware.vectorOffset >= 0 && firmware.vectorOffset + 8 <= plain.size()) {
        putU32(plain, firmware.vectorOffset, firmware.stackPointer);
        putU32(plain, firmware.vectorOffset + 4, firmware.resetHandler);
    }
    return plain;
}

FirmwareKey simulatedGloveKey()
{
    return *parseFirmwareKey(sim::kFirmwareKeyHex);
}

QByteArray encryptFirmware(const QByteArray& plain, const FirmwareKey& key)
{
    QByteArray cipher = plain;
    // For 4100 bytes, 4096 are encrypted and the last 4 stay as copied from the plaintext. Whole
    // blocks without padding need no finalising call.
    const int wholeBytes = static_cast<int>(plain.size() / 16 * 16);
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int written = 0;
    EVP_EncryptInit_ex(context.get(), EVP_aes_256_ecb(), nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(context.get(), 0);
    auto* data = reinterpret_cast<unsigned char*>(cipher.data());
    EVP_EncryptUpdate(context.get(), data, &written, reinterpret_cast<const unsigned char*>(plain.constData()),
                      wholeBytes);
    return cipher;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

}  // namespace tav::fw::fixture

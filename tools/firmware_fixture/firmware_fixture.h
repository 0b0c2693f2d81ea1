#pragma once

#include "update/firmware/firmware_settings.h"

#include <QByteArray>
#include <QString>

namespace tav::fw::fixture {

// A plaintext with one vector table at a chosen 16-byte-aligned offset; the
// bytes before it are pseudo-random but never pass the vector-table test.
struct SyntheticFirmware {
    qint64 sizeBytes = 4096;
    qint64 vectorOffset = 0;  // < 0: no vector table anywhere
    quint32 stackPointer = 0x20010000;
    quint32 resetHandler = 0x000104C1;
    quint32 seed = 1;
};

QByteArray syntheticPlaintext(const SyntheticFirmware& firmware);

// The key of the simulated glove's firmware files.
FirmwareKey simulatedGloveKey();

// AES-256-ECB of every whole block; a trailing partial block is kept as it is.
QByteArray encryptFirmware(const QByteArray& plain, const FirmwareKey& key = simulatedGloveKey());

bool writeFile(const QString& path, const QByteArray& bytes);

}  // namespace tav::fw::fixture

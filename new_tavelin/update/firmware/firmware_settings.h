#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>

namespace tav::fw {

// The values the device firmware fixes and the host must match: the AES-256 key
// of .firmware files, the guard values of the enter-bootloader frame and the
// fingertip channel handshake token. They come with the firmware and are set in
// the application's QSettings store; the program carries none of its own, so
// without them it upgrades nothing. The key is never logged or shown.
namespace firmware_settings {
// 64 hexadecimal digits (32 bytes).
constexpr char kKeySetting[] = "firmware/aes_key";
// Six numbers separated by commas or spaces: two floats, then four non-zero integers.
constexpr char kBootGuardSetting[] = "firmware/boot_guard";
// Exactly 16 printable ASCII characters.
constexpr char kChannelTokenSetting[] = "firmware/channel_token";

constexpr int kKeyBytes = 32;
constexpr int kChannelTokenBytes = 16;
}  // namespace firmware_settings

using FirmwareKey = std::array<std::uint8_t, firmware_settings::kKeyBytes>;

struct BootGuardValues {
    float p1 = 0.0f;
    float p2 = 0.0f;
    std::int32_t p3 = 0;
    std::int32_t p4 = 0;
    std::int32_t p5 = 0;
    std::int32_t p6 = 0;
};

// 64 hex digits (surrounding blanks ignored) as key bytes; nothing when malformed.
std::optional<FirmwareKey> parseFirmwareKey(const QByteArray& hexText);
// Six numbers as above; nothing when malformed.
std::optional<BootGuardValues> parseBootGuard(const QString& text);

// Each configured value; nothing (an empty token) when the setting is absent or
// malformed, so that no file is decrypted and no device is addressed with a value
// nobody chose.
std::optional<FirmwareKey> configuredFirmwareKey();
std::optional<BootGuardValues> configuredBootGuard();
QByteArray configuredChannelToken();

// The setting names of the values that are absent or malformed; empty when an
// upgrade can run.
QStringList missingFirmwareSettings();

}  // namespace tav::fw

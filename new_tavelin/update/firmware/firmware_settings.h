#pragma once

#include <QByteArray>

#include <array>
#include <cstdint>
#include <optional>

namespace tav::fw {

// The values the device firmware fixes and the host must match: the AES-256 key
// of .firmware files, the guard values of the enter-bootloader frame and the
// fingertip channel handshake token. Each is a setting of the application's
// QSettings store; the defaults below are ours and defined nowhere else (the
// simulated glove uses them too). The key is never logged or shown.
namespace firmware_settings {
// 64 hexadecimal digits (32 bytes).
constexpr char kKeySetting[] = "firmware/aes_key";
constexpr char kDefaultKeyHex[] = "1f66a191ad7b965e8548a17609d5b28a36a42a08d579979ba9a2eddbb3ea3131";

// Six numbers separated by commas or spaces: two floats, then four non-zero integers.
constexpr char kBootGuardSetting[] = "firmware/boot_guard";
constexpr float kDefaultGuardF1 = 2.75f;
constexpr float kDefaultGuardF2 = -1846.5f;
constexpr std::int32_t kDefaultGuardI3 = 0x54415645;
constexpr std::int32_t kDefaultGuardI4 = 0x2B4C4F41;
constexpr std::int32_t kDefaultGuardI5 = -0x3C0FFEE1;
constexpr std::int32_t kDefaultGuardI6 = 0x0000B007;

// Exactly 16 printable ASCII characters.
constexpr char kChannelTokenSetting[] = "firmware/channel_token";
constexpr char kDefaultChannelToken[] = "TAV-BOOT-CHANNEL";

constexpr int kKeyBytes = 32;
constexpr int kChannelTokenBytes = 16;
}  // namespace firmware_settings

using FirmwareKey = std::array<std::uint8_t, firmware_settings::kKeyBytes>;

struct BootGuardValues {
    float p1 = firmware_settings::kDefaultGuardF1;
    float p2 = firmware_settings::kDefaultGuardF2;
    std::int32_t p3 = firmware_settings::kDefaultGuardI3;
    std::int32_t p4 = firmware_settings::kDefaultGuardI4;
    std::int32_t p5 = firmware_settings::kDefaultGuardI5;
    std::int32_t p6 = firmware_settings::kDefaultGuardI6;
};

// 64 hex digits (surrounding blanks ignored) as key bytes; nothing when malformed.
std::optional<FirmwareKey> parseFirmwareKey(const QByteArray& hexText);
// The configured key, or the default when the setting is absent; nothing when
// the setting is malformed, so that no file is decrypted with a key nobody chose.
std::optional<FirmwareKey> configuredFirmwareKey();

// The configured guard values; the defaults when the setting is absent or is not
// two finite floats and four non-zero integers.
BootGuardValues configuredBootGuard();
// The configured token; the default when absent or not 16 printable ASCII characters.
QByteArray configuredChannelToken();

}  // namespace tav::fw

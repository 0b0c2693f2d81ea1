/*
 * Reads the firmware values from the application's settings and checks their form before handing
 * them out. Each lookup opens QSettings afresh, turns the stored value back into one text and
 * parses it strictly, so a malformed value looks the same to callers as an absent one. Nothing is
 * cached, and a changed setting counts from the next call.
 */
#include "update/firmware/firmware_settings.h"

#include <QRegularExpression>
#include <QSettings>
#include <QStringList>

#include <cmath>

namespace tav::fw {
namespace {

// A list-valued setting comes back as a QStringList, a plain one as a QString.
QString settingText(const QSettings& settings, const char* key)
{
    const QVariant value = settings.value(QLatin1String(key));
    // QSettings splits an unquoted INI value at its commas, so joining puts them back. A plain
    // string converts to a list of one and comes through unchanged.
    return value.toStringList().join(QLatin1Char(','));
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::optional<FirmwareKey> parseFirmwareKey(const QByteArray& hexText)
{
    const QByteArray text = hexText.trimmed();
    // The exact length also keeps the index 2 * i + 1 below within the text.
    if (text.size() != 2 * firmware_settings::kKeyBytes) {
        return std::nullopt;
    }
    FirmwareKey key{};
    for (int i = 0; i < firmware_settings::kKeyBytes; ++i) {
        const int high = hexDigit(text[2 * i]);
        const int low = hexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // The first digit of a pair is the high half: 1f gives 1 * 16 + 15 = 31.
        key[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return key;
}

std::optional<BootGuardValues> parseBootGuard(const QString& text)
{
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    // Runs of commas and blanks count as one separator, and leading or trailing ones add no part.
    const QStringList parts = text.split(separators, Qt::SkipEmptyParts);
    if (parts.size() != 6) {
        return std::nullopt;
    }
    BootGuardValues values;
    bool ok1 = false;
    bool ok2 = false;
    values.p1 = parts[0].toFloat(&ok1);
    values.p2 = parts[1].toFloat(&ok2);
    // toFloat accepts inf and nan as valid numbers, so finiteness needs its own test.
    if (!ok1 || !ok2 || !std::isfinite(values.p1) || !std::isfinite(values.p2)) {
        return std::nullopt;
    }
    std::int32_t* const integers[] = {&values.p3, &values.p4, &values.p5, &values.p6};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        // Base 0 also takes the 0x form the firmware documents use.
        *integers[i] = parts[2 + i].toInt(&ok, 0);
        // Values beyond a signed 32-bit int fail, 0xFFFFFFFF among them. Base 0 also reads a
        // leading zero as octal, so 010 becomes 8.
        if (!ok || *integers[i] == 0) {
            return std::nullopt;
        }
    }
    return values;
}

std::optional<FirmwareKey> configuredFirmwareKey()
{
    const QSettings settings;
    if (!settings.contains(QLatin1String(firmware_settings::kKeySetting))) {
        return std::nullopt;
    }
    return parseFirmwareKey(settingText(settings, firmware_settings::kKeySetting).toLatin1());
}

std::optional<BootGuardValues> configuredBootGuard()
{
    const QSettings settings;
    if (!settings.contains(QLatin1String(firmware_settings::kBootGuardSetting))) {
        return std::nullopt;
    }
    return parseBootGuard(settingText(settings, firmware_settings::kBootGuardSetting));
}

QByteArray configuredChannelToken()
{
    const QSettings settings;
    if (!settings.contains(QLatin1String(firmware_settings::kChannelTokenSetting))) {
        return {};
    }
    const QString text = settingText(settings, firmware_settings::kChannelTokenSetting);
    // Not trimmed: blanks at either end count towards the 16 characters and belong to the token.
    if (text.size() != firmware_settings::kChannelTokenBytes) {
        return {};
    }
    // Restricting the characters to ASCII ensures that the conversion below gives exactly one byte
    // for each.
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E) {
            return {};
        }
    }
    return text.toLatin1();
}

// Goes through the same lookups as an upgrade would, so a value that is present but malformed is
// listed too.
QStringList missingFirmwareSettings()
{
    QStringList missing;
    if (!configuredFirmwareKey()) {
        missing << QLatin1String(firmware_settings::kKeySetting);
    }
    if (!configuredBootGuard()) {
        missing << QLatin1String(firmware_settings::kBootGuardSetting);
    }
    if (configuredChannelToken().isEmpty()) {
        missing << QLatin1String(firmware_settings::kChannelTokenSetting);
    }
    return missing;
}

}  // namespace tav::fw

/*
 * Builds the vibration and device time frames, sends them when the link allows it, and keeps track
 * of how recent the glove's own time is. Each send checks the link and the port first, then builds
 * the frame, writes it, and changes its own state only after the write has succeeded. The device
 * time fields are atomic because they are stored and read from different threads, while the
 * vibration flag and the frame counter are plain members for the worker thread.
 */
#include "glove/vibration_time_commands.h"

#include "glove/crc16.h"
#include "glove/glove_command_protocol.h"
#include "glove/glove_texts.h"
#include "platform/serial_port.h"

namespace tav {
namespace {

constexpr std::uint64_t kDeviceTimeFreshNs = 100'000'000;

void setError(QString* error, const QString& text)
{
    if (error) {
        *error = text;
    }
}

}  // namespace

QByteArray buildVibrationFrame(const vibration::DeviceLevels& levels)
{
    QByteArray payload;
    for (const std::uint8_t level : levels) {
        // A single strength above 95 rejects the whole frame; sendVibration recognises this by the
        // empty result.
        if (level > vibration::kMaxLevel) {
            return {};
        }
        payload.append(static_cast<char>(level));
    }
    return buildFactoryFrame(glove_command::kVibration, payload);
}

std::uint16_t crc16Modbus(const std::uint8_t* data, std::size_t length)
{
    return crc16Reflected(data, length, 0xFFFF);
}

bool buildDeviceTimeFrame(std::uint8_t* frame, std::uint64_t utcUs, std::uint16_t counter, std::uint8_t kind)
{
    if (!frame || kind > kDeviceTimeKindHostUtc) {
        return false;
    }
    // Fields wider than a byte go low byte first, so a counter of 0x0102 is written as 02 01. The
    // time takes bytes 4 to 11.
    frame[0] = 0x55;
    frame[1] = 0xAA;
    frame[2] = glove_command::kDeviceTime & 0xFF;
    frame[3] = glove_command::kDeviceTime >> 8;
    for (int i = 0; i < 8; ++i) {
        frame[4 + i] = static_cast<std::uint8_t>(utcUs >> (8 * i));
    }
    frame[12] = static_cast<std::uint8_t>(counter & 0xFF);
    frame[13] = static_cast<std::uint8_t>(counter >> 8);
    frame[14] = kind;
    // The checksum covers the 15 bytes before it, header included, so they must all be filled in
    // by now.
    const std::uint16_t crc = crc16Modbus(frame, 15);
    frame[15] = static_cast<std::uint8_t>(crc & 0xFF);
    frame[16] = static_cast<std::uint8_t>(crc >> 8);
    return true;
}

bool VibrationTimeCommands::sendVibration(SerialPort* port, const GloveLinkState& link,
                                          const vibration::DeviceLevels& levels, QString* error)
{
    setError(error, {});
    bool anyOn = false;
    for (const std::uint8_t level : levels) {
        anyOn = anyOn || level != 0;
    }
    const bool portOpen = port && port->isOpen();
    // Non-zero strengths need a streaming glove. An all-zero command passes without streaming, so
    // the motors can still be switched off, but an abort or a closed port blocks both.
    if (link.aborting || !portOpen || !(link.streaming || !anyOn)) {
        setError(error, gloveText(GloveText::GloveNotReady));
        return false;
    }
    const QByteArray frame = buildVibrationFrame(levels);
    if (frame.isEmpty()) {
        setError(error, gloveText(GloveText::VibrationOutOfRange));
        return false;
    }
    if (!writeFrame(port, frame.constData(), frame.size())) {
        setError(error, gloveText(GloveText::VibrationSendFailed).arg(serialErrorText(port)));
        return false;
    }
    // A failed write leaves the old flag, so motors that were on still count as on and a later
    // stopVibration sends its off frame.
    vibrationActive_ = anyOn;
    return true;
}

bool VibrationTimeCommands::stopVibration(SerialPort* port, bool force)
{
    if (!force && !vibrationActive_) {
        return true;
    }
    // With no open port there is nothing to write to, so this counts as success and leaves
    // vibrationActive_ as it was.
    if (!port || !port->isOpen()) {
        return true;
    }
    // The empty braces set all five strengths to 0.
    const QByteArray frame = buildVibrationFrame({});
    if (!writeFrame(port, frame.constData(), frame.size())) {
        return false;
    }
    vibrationActive_ = false;
    return true;
}

bool VibrationTimeCommands::sendPpsTime(SerialPort* port, const GloveLinkState& link, std::uint64_t utcUs)
{
    // Stricter than sendVibration: any busy count also holds the time frame back.
    if (link.busyCount != 0 || !link.streaming || !port || !port->isOpen() || link.aborting) {
        return false;
    }
    std::uint8_t frame[kDeviceTimeFrameBytes];
    buildDeviceTimeFrame(frame, utcUs, timeFrameCounter_, kDeviceTimeKindHostUtc);
    if (!writeFrame(port, reinterpret_cast<const char*>(frame), sizeof frame)) {
        return false;
    }
    // Counts written frames only, so a failed one leaves its number to the next. After 65535 it
    // wraps to 0.
    ++timeFrameCounter_;
    return true;
}

void VibrationTimeCommands::noteDeviceTime(std::uint64_t deviceTime, std::uint64_t arrivalNs)
{
    // Zero stands for no device time and must not replace the last real one.
    if (deviceTime == 0) {
        return;
    }
    lastDeviceTime_.store(deviceTime);
    lastDeviceTimeArrivalNs_.store(arrivalNs);
}

bool VibrationTimeCommands::deviceTimeFresh(std::uint64_t nowNs) const
{
    const std::uint64_t deviceTime = lastDeviceTime_.load();
    const std::uint64_t arrivalNs = lastDeviceTimeArrivalNs_.load();
    // An arrival later than nowNs is not fresh; testing that first keeps the unsigned subtraction
    // from wrapping. An age of exactly 100'000'000 ns still counts.
    return deviceTime != 0 && arrivalNs != 0 && nowNs >= arrivalNs && nowNs - arrivalNs <= kDeviceTimeFreshNs;
}

}  // namespace tav

#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tav {

class SerialPort;

namespace vibration {
// One strength per finger, thumb to little; 0 is off.
using DeviceLevels = std::array<std::uint8_t, 5>;
constexpr std::uint8_t kMaxLevel = 95;
}  // namespace vibration

constexpr std::size_t kDeviceTimeFrameBytes = 17;
constexpr std::uint8_t kDeviceTimeKindHostUtc = 3;

// The AA 55 vibration frame; empty when a strength is above the maximum.
QByteArray buildVibrationFrame(const vibration::DeviceLevels& levels);

// The 55 AA device time frame into a 17-byte buffer; false without a buffer or for a kind above 3.
bool buildDeviceTimeFrame(std::uint8_t* frame, std::uint64_t utcUs, std::uint16_t counter, std::uint8_t kind);

// CRC-16 of the device time frame: reflected polynomial 0xA001 from 0xFFFF, no final XOR.
std::uint16_t crc16Modbus(const std::uint8_t* data, std::size_t length);

// What the worker knows of its link when a command arrives.
struct GloveLinkState {
    bool aborting = false;
    bool streaming = false;
    int busyCount = 0;
};

// Commands sent to a streaming glove without waiting for an answer, and the
// device time the stream reports. Used from the glove's worker thread, except
// noteDeviceTime/deviceTimeFresh, which may be called from any thread.
class VibrationTimeCommands {
public:
    bool sendVibration(SerialPort* port, const GloveLinkState& link, const vibration::DeviceLevels& levels,
                       QString* error);
    // Sends the all-off frame when vibration is on (always with force). False when
    // the frame could not be written; the caller reports StopVibrationFailed.
    bool stopVibration(SerialPort* port, bool force);
    bool sendPpsTime(SerialPort* port, const GloveLinkState& link, std::uint64_t utcUs);

    void noteDeviceTime(std::uint64_t deviceTime, std::uint64_t arrivalNs);
    // A non-zero device time arrived at most 100 ms before nowNs (steady clock).
    bool deviceTimeFresh(std::uint64_t nowNs) const;

    bool vibrationActive() const { return vibrationActive_; }
    // The port is gone: nothing vibrates any more that an off frame could stop.
    void forgetVibration() { vibrationActive_ = false; }
    std::uint16_t timeFrameCounter() const { return timeFrameCounter_; }

private:
    bool vibrationActive_ = false;
    std::uint16_t timeFrameCounter_ = 0;
    std::atomic<std::uint64_t> lastDeviceTime_{0};
    std::atomic<std::uint64_t> lastDeviceTimeArrivalNs_{0};
};

}  // namespace tav

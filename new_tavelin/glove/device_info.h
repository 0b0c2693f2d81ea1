#pragma once

#include <QMetaType>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tav {

class SerialPort;

constexpr int kGloveNodeCount = 6;  // thumb, index, middle, ring, little, forearm

// One board serial number, three words in the order received.
struct DeviceSerial {
    std::array<std::uint32_t, 3> words{};

    bool isEmpty() const { return words[0] == 0 && words[1] == 0 && words[2] == 0; }
};

// 24 upper-case hexadecimal digits, 8 per word.
std::string formatDeviceSn(const DeviceSerial& serial);

// The glove's answer to the device information query, as parsed.
struct DeviceInfoReply {
    std::uint32_t mainSoftwareVersion = 0;
    std::uint32_t mainHardwareVersion = 0;
    std::array<char, 8> mainBaseBoardVersion{};  // zero-terminated
    std::array<DeviceSerial, kGloveNodeCount> nodeSerial{};
    DeviceSerial mainSerial;
    std::array<std::uint32_t, kGloveNodeCount> nodeSoftwareVersion{};
    std::array<std::uint32_t, kGloveNodeCount> nodeHardwareVersion{};
    std::array<std::uint16_t, kGloveNodeCount> nodeBaseBoardVersion{};
    std::array<std::uint8_t, 20> infoText{};  // 16 bytes as received, then a zero word
    std::array<std::uint32_t, kGloveNodeCount> auxWords{};
    std::array<std::uint32_t, kGloveNodeCount> nodeFaultCode{};
    std::uint32_t mainFaultCode = 0;
    std::array<std::uint8_t, kGloveNodeCount> nodeFactoryCalib{};
    std::uint8_t mainFactoryCalib = 0;
    std::uint8_t reserved = 0;
    std::uint8_t hand = 0;  // 0 left, 1 right; the parser does not check it
};

// The same information for the user interface, passed by value across threads.
struct HardwareDeviceInfo {
    std::uint32_t mainSoftwareVersion = 0;
    std::uint32_t mainHardwareVersion = 0;
    std::array<char, 8> mainBaseBoardVersion{};
    std::array<std::uint32_t, kGloveNodeCount> nodeSoftwareVersion{};
    std::array<std::uint32_t, kGloveNodeCount> nodeHardwareVersion{};
    std::array<std::uint16_t, kGloveNodeCount> nodeBaseBoardVersion{};
    std::array<DeviceSerial, kGloveNodeCount> nodeSerial{};
    DeviceSerial mainSerial;
    std::array<std::uint32_t, kGloveNodeCount> nodeFaultCode{};
    std::uint32_t mainFaultCode = 0;
    std::array<std::uint8_t, kGloveNodeCount> nodeFactoryCalib{};
    std::uint8_t mainFactoryCalib = 0;
    std::uint8_t reserved = 0;
    std::uint8_t hand = 0;

    // Bit i: node i sits where the main board expects another serial number and
    // carries calibration of its own, which must be imported into the main board.
    std::uint8_t pendingCalibImportMask() const;
};

// Shortest payload accepted; 250 and 251 bytes use the older layout.
constexpr std::size_t kDeviceInfoMinPayloadBytes = 250;
constexpr std::size_t kDeviceInfoPayloadBytes = 252;

bool parseDeviceInfo(const std::uint8_t* payload, std::size_t length, DeviceInfoReply* reply);

HardwareDeviceInfo makeHardwareDeviceInfo(const DeviceInfoReply& reply);

// Asks the glove; the reply is written only on success.
bool queryDeviceInfo(SerialPort* port, DeviceInfoReply* reply, int timeoutMs, QString* error);

}  // namespace tav

Q_DECLARE_METATYPE(tav::HardwareDeviceInfo)

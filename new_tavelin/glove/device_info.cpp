/*
 * Turns the raw answer to the glove's information query into typed fields and derives from them
 * what other code displays. A query sends a zero-filled request, skips the six header bytes of the
 * returned frame and hands the payload to the parser, which reads fixed little-endian offsets. The
 * parsed reply is then copied, without its text and auxiliary words, into the struct that crosses
 * threads. Nothing is kept between calls.
 */
#include "glove/device_info.h"

#include "glove/glove_command_protocol.h"
#include "glove/glove_texts.h"

#include <cstdio>
#include <cstring>

namespace tav {
namespace {

constexpr std::size_t kDeviceInfoQueryBytes = 24;
// Bits 16 to 21 of the main fault code flag a serial mismatch for nodes 0 to 5.
constexpr std::uint32_t kNodeSerialMismatchShift = 16;

// Little-endian reads at an offset the caller has checked.
class PayloadReader {
public:
    // The shift is added to every offset, so one set of offsets serves both payload layouts. With
    // a shift of -2, offset 12 reads byte 10.
    PayloadReader(const std::uint8_t* data, std::ptrdiff_t shift) : data_(data), shift_(shift) {}

    std::uint16_t u16(std::ptrdiff_t offset) const
    {
        const std::uint8_t* p = data_ + offset + shift_;
        return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
    }
    std::uint32_t u32(std::ptrdiff_t offset) const
    {
        return u16(offset) | (static_cast<std::uint32_t>(u16(offset + 2)) << 16);
    }
    std::uint8_t u8(std::ptrdiff_t offset) const { return data_[offset + shift_]; }
    template <std::size_t N>
    void u32s(std::ptrdiff_t offset, std::array<std::uint32_t, N>& out) const
    {
        for (std::size_t i = 0; i < N; ++i) {
            out[i] = u32(offset + static_cast<std::ptrdiff_t>(4 * i));
        }
    }

private:
    const std::uint8_t* data_;
    std::ptrdiff_t shift_;
};

}  // namespace

std::string formatDeviceSn(const DeviceSerial& serial)
{
    // Three words of eight digits and the terminating zero make 25 characters.
    char text[25];
    std::snprintf(text, sizeof text, "%08X%08X%08X", serial.words[0], serial.words[1], serial.words[2]);
    return text;
}

std::uint8_t HardwareDeviceInfo::pendingCalibImportMask() const
{
    std::uint8_t mask = 0;
    for (int node = 0; node < kGloveNodeCount; ++node) {
        // Both conditions are needed. A fault code of 0x00050000 flags nodes 0 and 2; if node 2
        // alone has a nonzero calibration byte, the mask becomes 0x04.
        const bool serialMismatch = (mainFaultCode >> (kNodeSerialMismatchShift + node)) & 1U;
        if (serialMismatch && nodeFactoryCalib[node] != 0) {
            mask |= static_cast<std::uint8_t>(1U << node);
        }
    }
    return mask;
}

bool parseDeviceInfo(const std::uint8_t* payload, std::size_t length, DeviceInfoReply* reply)
{
    if (!payload || !reply || length < kDeviceInfoMinPayloadBytes) {
        return false;
    }
    // The older layout stores the base board version in two bytes instead of four, so all later
    // fields sit two bytes earlier. The highest offset read is 232, well inside the accepted
    // minimum of 250.
    const bool legacy = length < kDeviceInfoPayloadBytes;
    const PayloadReader in(payload, legacy ? -2 : 0);
    const PayloadReader head(payload, 0);
    DeviceInfoReply parsed;
    parsed.mainSoftwareVersion = head.u32(0);
    parsed.mainHardwareVersion = head.u32(4);
    if (legacy) {
        const std::uint16_t version = head.u16(8);
        // Zero leaves the text empty. The remainder keeps at most four digits, so 12345 is stored
        // as "2345".
        if (version != 0) {
            std::snprintf(parsed.mainBaseBoardVersion.data(), parsed.mainBaseBoardVersion.size(), "%u",
                          static_cast<unsigned>(version % 10000));
        }
    } else {
        // The array has eight zeroed bytes and four are filled, which keeps the text terminated.
        std::memcpy(parsed.mainBaseBoardVersion.data(), payload + 8, 4);
    }
    for (int node = 0; node < kGloveNodeCount; ++node) {
        // A serial takes 12 bytes: node 5 starts at 72 and ends at 84, where the main serial
        // begins.
        in.u32s(12 + 12 * node, parsed.nodeSerial[node].words);
    }
    in.u32s(84, parsed.mainSerial.words);
    in.u32s(96, parsed.nodeSoftwareVersion);
    in.u32s(120, parsed.nodeHardwareVersion);
    for (int node = 0; node < kGloveNodeCount; ++node) {
        parsed.nodeBaseBoardVersion[node] = in.u16(144 + 2 * node);
    }
    for (int i = 0; i < 16; ++i) {
        parsed.infoText[i] = in.u8(156 + i);
    }
    in.u32s(172, parsed.auxWords);
    in.u32s(196, parsed.nodeFaultCode);
    parsed.mainFaultCode = in.u32(220);
    for (int node = 0; node < kGloveNodeCount; ++node) {
        parsed.nodeFactoryCalib[node] = in.u8(224 + node);
    }
    parsed.mainFactoryCalib = in.u8(230);
    parsed.reserved = in.u8(231);
    parsed.hand = in.u8(232);
    *reply = parsed;
    return true;
}

HardwareDeviceInfo makeHardwareDeviceInfo(const DeviceInfoReply& reply)
{
    HardwareDeviceInfo info;
    info.mainSoftwareVersion = reply.mainSoftwareVersion;
    info.mainHardwareVersion = reply.mainHardwareVersion;
    info.mainBaseBoardVersion = reply.mainBaseBoardVersion;
    info.nodeSoftwareVersion = reply.nodeSoftwareVersion;
    info.nodeHardwareVersion = reply.nodeHardwareVersion;
    info.nodeBaseBoardVersion = reply.nodeBaseBoardVersion;
    info.nodeSerial = reply.nodeSerial;
    info.mainSerial = reply.mainSerial;
    info.nodeFaultCode = reply.nodeFaultCode;
    info.mainFaultCode = reply.mainFaultCode;
    info.nodeFactoryCalib = reply.nodeFactoryCalib;
    info.mainFactoryCalib = reply.mainFactoryCalib;
    info.reserved = reply.reserved;
    info.hand = reply.hand;
    return info;
}

bool queryDeviceInfo(SerialPort* port, DeviceInfoReply* reply, int timeoutMs, QString* error)
{
    const QByteArray frame = sendCommandAndWait(port, glove_command::kDeviceInfoQuery,
                                                QByteArray(kDeviceInfoQueryBytes, '\0'),
                                                glove_command::kDeviceInfoReply, timeoutMs, error);
    // The reason is already in error at this point, set by the call above.
    if (frame.isEmpty()) {
        return false;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(frame.constData());
    // The length sits in bytes 4 and 5, low byte first, and the payload starts at byte 6.
    const std::size_t payloadBytes = bytes[4] | (bytes[5] << 8);
    // A null reply is also refused by the parser and ends in the same format error.
    if (payloadBytes < kDeviceInfoMinPayloadBytes || !parseDeviceInfo(bytes + 6, payloadBytes, reply)) {
        if (error) {
            *error = gloveText(GloveText::BadParameterFormat);
        }
        return false;
    }
    return true;
}

}  // namespace tav

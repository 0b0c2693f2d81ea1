#pragma once

// Wire format of the glove's sensor packets: AA 55, u16 type, u16 payload length,
// payload, u32 CRC over everything before it; all fields little-endian.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavelin_magsensor::glove_packet {

constexpr std::uint8_t kSync1 = 0xAA;
constexpr std::uint8_t kSync2 = 0x55;
constexpr std::size_t kHeaderBytes = 6;
constexpr std::size_t kCrcBytes = 4;
constexpr std::uint16_t kMaxPayloadBytes = 512;

constexpr std::uint16_t kTypeFloatCoupling = 10000; // five f32 matrices, one inertial sensor
constexpr std::uint16_t kTypeFiveChannels = 10001;  // five i16 matrices, one inertial sensor, battery
constexpr std::uint16_t kTypeSixChannels = 10002;   // six i16 matrices, seven inertial sensors, battery
constexpr std::uint16_t kTypeDeviceTime = 10008;    // 64-bit device time, six matrices, seven sensors
constexpr std::uint16_t kTypeSampleTime = 20002;    // 64-bit sample time, six matrices, seven sensors, battery

struct Format {
    std::uint16_t type;
    std::uint16_t payloadBytes;
};

// Only these (type, length) pairs are decoded; any other pair is dropped even with a good CRC.
constexpr std::array<Format, 5> kAcceptedFormats{{
    {kTypeFloatCoupling, 204},
    {kTypeFiveChannels, 120},
    {kTypeSixChannels, 224},
    {kTypeDeviceTime, 415},
    {kTypeSampleTime, 244},
}};

constexpr bool isAccepted(std::uint16_t type, std::uint16_t payloadBytes)
{
    for (const Format& f : kAcceptedFormats) {
        if (f.type == type && f.payloadBytes == payloadBytes) {
            return true;
        }
    }
    return false;
}

// Reflected CRC-32 (polynomial 0xEDB88320), register starting at 1, no final XOR.
constexpr std::uint32_t kCrcPolynomial = 0xEDB88320u;
constexpr std::uint32_t kCrcInitial = 1u;

namespace detail {
constexpr std::array<std::uint32_t, 256> makeCrcTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = i;
        for (int bit = 0; bit < 8; ++bit) {
            r = (r & 1u) ? (r >> 1) ^ kCrcPolynomial : r >> 1;
        }
        table[i] = r;
    }
    return table;
}
inline constexpr std::array<std::uint32_t, 256> kCrcTable = makeCrcTable();
} // namespace detail

// One byte step; equal to XORing the byte in and shifting out eight bits LSB first.
constexpr std::uint32_t crcUpdate(std::uint32_t crc, std::uint8_t byte)
{
    return (crc >> 8) ^ detail::kCrcTable[(crc ^ byte) & 0xFFu];
}

constexpr std::uint32_t crc32(const std::uint8_t* data, std::size_t count, std::uint32_t crc = kCrcInitial)
{
    for (std::size_t i = 0; i < count; ++i) {
        crc = crcUpdate(crc, data[i]);
    }
    return crc;
}

} // namespace tavelin_magsensor::glove_packet

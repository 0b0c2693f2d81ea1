#pragma once

// Builds the glove's framed sensor packets (AA 55, type, length, payload, CRC-32)
// from field values as the glove sends them, for tests, benchmarks and the simulated glove.

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace glove_stream {

constexpr std::uint16_t kTypeFloatCoupling = 10000;
constexpr std::uint16_t kTypeFiveChannels = 10001;
constexpr std::uint16_t kTypeSixChannels = 10002;
constexpr std::uint16_t kTypeDeviceTime = 10008;
constexpr std::uint16_t kTypeSampleTime = 20002;

constexpr std::array<std::uint16_t, 5> kPacketTypes{
    kTypeFloatCoupling, kTypeFiveChannels, kTypeSixChannels, kTypeDeviceTime, kTypeSampleTime};

// Raw field values of one packet. A type uses only the fields it carries; the rest are ignored.
struct PacketFields {
    std::uint16_t type = kTypeSixChannels;
    std::uint32_t timeMs = 0;  // types 10000, 10001, 10002
    std::uint64_t timeUs = 0;  // device time of 10008, sample time of 20002
    std::int16_t counter = 0;  // all types but 10000
    // Coupling words of channels 0..5, row by row as sent: word 3k + i is row k, column i.
    std::array<std::array<std::int16_t, 9>, 6> couplingWords{};
    // Type 10000: float coupling of channels 0..4, row by row.
    std::array<std::array<float, 9>, 5> couplingFloats{};
    // Seven-sensor types: words of receivers 0..5 then the transmitter
    // (acc x y z, rate x y z, one further word).
    std::array<std::array<std::int16_t, 7>, 7> imuWords{};
    // One-sensor types: ten words for 10000, the first seven for 10001.
    std::array<std::int16_t, 10> singleImuWords{};
    std::uint16_t batteryMv = 0; // 10001, 10002, 20002
};

// Payload length of one of the five packet types; 0 for any other type.
std::uint16_t payloadBytes(std::uint16_t type);

// The payload alone (payloadBytes(type) bytes; unused bytes zero). Empty for an unknown type.
std::vector<std::uint8_t> encodePayload(const PacketFields& fields);

// Appends AA 55, type, length, payload and the CRC-32 the glove computes over them.
void appendFramed(std::vector<std::uint8_t>& stream, std::uint16_t type,
                  const std::vector<std::uint8_t>& payload);

void appendPacket(std::vector<std::uint8_t>& stream, const PacketFields& fields);
std::vector<std::uint8_t> encodePacket(const PacketFields& fields);

// A packet of the given type and counter with every carried field random.
PacketFields randomPacket(std::mt19937& rng, std::uint16_t type, std::int16_t counter);

} // namespace glove_stream

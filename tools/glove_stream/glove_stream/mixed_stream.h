#pragma once

// Streams that mix good packets with the damage a serial link produces: noise,
// stray sync bytes, false headers and packets whose CRC does not match.

#include "glove_stream/glove_packet_encoder.h"

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace glove_stream {

// Random bytes that never contain 0xAA, so they cannot start or swallow a packet.
void appendNoise(std::vector<std::uint8_t>& stream, std::mt19937& rng, std::size_t count);

// A lone first sync byte followed by a byte that is neither sync byte.
void appendStraySync(std::vector<std::uint8_t>& stream);

// AA 55 with a type and a zero length: the parser gives up at the length.
void appendFalseHeader(std::vector<std::uint8_t>& stream);

// A complete packet whose last CRC byte is wrong.
void appendCorruptCrc(std::vector<std::uint8_t>& stream, const PacketFields& fields);

struct MixedStream {
    std::vector<std::uint8_t> bytes;
    std::vector<PacketFields> goodPackets; // what a parser must find, in order
};

// packetCount packets of random types and contents, counters rising by one; about one
// in six has a corrupted CRC, and noise, stray syncs and false headers lie between them.
MixedStream makeMixedStream(std::size_t packetCount, std::uint32_t seed);

} // namespace glove_stream

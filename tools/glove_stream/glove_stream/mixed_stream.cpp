/*
 * Builds streams for testing a packet parser, together with the packets it should recover. One
 * seeded generator drives the random choices. Before each packet comes one piece of damage or
 * none, and a packet is recorded in goodPackets only when it is appended whole.
 */
#include "glove_stream/mixed_stream.h"

namespace glove_stream {

void appendNoise(std::vector<std::uint8_t>& stream, std::mt19937& rng, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        auto b = static_cast<std::uint8_t>(rng() & 0xFF);
        stream.push_back(b == 0xAA ? 0xAB : b);
    }
}

void appendStraySync(std::vector<std::uint8_t>& stream)
{
    stream.push_back(0xAA);
    stream.push_back(0x00);
}

void appendFalseHeader(std::vector<std::uint8_t>& stream)
{
    const std::uint8_t header[] = {0xAA, 0x55, 0x12, 0x27, 0x00, 0x00};
    stream.insert(stream.end(), std::begin(header), std::end(header));
}

void appendCorruptCrc(std::vector<std::uint8_t>& stream, const PacketFields& fields)
{
    appendPacket(stream, fields);
    // XOR with a non-zero value changes the byte whatever it was, so the CRC cannot match by luck.
    stream.back() ^= 0x5A;
}

MixedStream makeMixedStream(std::size_t packetCount, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    MixedStream out;
    for (std::size_t i = 0; i < packetCount; ++i) {
        switch (rng() % 8) {
        case 0: appendNoise(out.bytes, rng, 1 + rng() % 40); break;
        case 1: appendStraySync(out.bytes); break;
        case 2: appendFalseHeader(out.bytes); break;
        default: break;
        }
        const std::uint16_t type = kPacketTypes[rng() % kPacketTypes.size()];
        const PacketFields fields = randomPacket(rng, type, static_cast<std::int16_t>(i));
        // A corrupted packet still uses up its counter i, so the counters in goodPackets can have
        // gaps.
        if (rng() % 6 == 0) {
            appendCorruptCrc(out.bytes, fields);
        } else {
            appendPacket(out.bytes, fields);
            out.goodPackets.push_back(fields);
        }
    }
    return out;
}

} // namespace glove_stream

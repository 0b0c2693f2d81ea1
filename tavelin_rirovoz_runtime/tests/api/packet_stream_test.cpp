/*
 * Checks the framing layer: bytes from the encoder go into a PacketParser, and the packets popped
 * from it are compared field by field with what was encoded. The parser keeps its state between
 * feeds, so a packet may be split anywhere, and finished packets wait in a ring of 512 until
 * drained. Tests with long streams therefore drain after each feed, while the ring test
 * deliberately does not. Damaged input must yield no packet and leave the parser able to find a
 * later one. The checksum is also tested by itself against fixed values.
 */
#include "api/glove_packet.h"
#include "api/packet_parser.h"

#include "glove_stream/glove_packet_encoder.h"
#include "glove_stream/mixed_stream.h"

#include <gtest/gtest.h>

#include <random>

using namespace tavelin_magsensor;
using glove_stream::PacketFields;

namespace {

// Pops oldest first, so the result is in stream order, and leaves the ring empty.
std::vector<DecodedPacket> drain(PacketParser& parser)
{
    std::vector<DecodedPacket> out;
    DecodedPacket p;
    while (parser.popOldest(p)) {
        out.push_back(p);
    }
    return out;
}

// A new parser for each call, so no half-read frame carries over. All bytes go in with one feed,
// which limits the input to 512 packets if none may be lost.
std::vector<DecodedPacket> parseAll(const std::vector<std::uint8_t>& bytes)
{
    PacketParser parser;
    parser.feed(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    return drain(parser);
}

// What the decoder must make of the fields the encoder was given (counter unwrapping aside).
void expectDecodedFrom(const PacketFields& f, const DecodedPacket& d)
{
    SCOPED_TRACE(testing::Message() << "type " << f.type);
    const bool floatCoupling = f.type == glove_stream::kTypeFloatCoupling;
    // The flags below say which fields a type carries. For a field it does not carry, the decoder
    // must deliver zero, not something left over.
    const bool sixChannels = f.type != glove_stream::kTypeFloatCoupling && f.type != glove_stream::kTypeFiveChannels;
    const bool wideTime = f.type == glove_stream::kTypeDeviceTime || f.type == glove_stream::kTypeSampleTime;
    const bool battery = f.type != glove_stream::kTypeFloatCoupling && f.type != glove_stream::kTypeDeviceTime;

    EXPECT_EQ(d.kind, f.type == glove_stream::kTypeDeviceTime ? 3u : sixChannels ? 2u : 1u);
    EXPECT_EQ(d.timeMs, wideTime ? static_cast<std::uint32_t>(f.timeUs / 1000) : f.timeMs);
    EXPECT_EQ(d.sampleTimeUs, f.type == glove_stream::kTypeSampleTime ? f.timeUs : 0u);
    EXPECT_EQ(d.counter, floatCoupling ? 0 : f.counter);
    EXPECT_EQ(d.batteryMv, battery ? f.batteryMv : 0);
    EXPECT_EQ(d.multiImu, sixChannels ? 1 : 0);

    for (int ch = 0; ch < 6; ++ch) {
        for (int row = 0; row < 3; ++row) {
            for (int col = 0; col < 3; ++col) {
                double expected = 0.0;
                // The two five-channel layouts leave channel 5 at zero. Floats pass through
                // unscaled, while words are multiplied by 0.05.
                if (floatCoupling && ch < 5) {
                    expected = f.couplingFloats[ch][3 * row + col];
                } else if (!floatCoupling && (sixChannels || ch < 5)) {
                    expected = f.couplingWords[ch][3 * row + col] * 0.05;
                }
                // Sent row by row and stored column by column: row 0, column 1 is word 1 on the
                // wire and element 3 when decoded. Exact equality is possible because both sides
                // form the same product.
                ASSERT_EQ(d.coupling[ch][row + 3 * col], expected) << "channel " << ch;
            }
        }
    }
    for (int s = 0; s < 7; ++s) {
        for (int w = 0; w < 7; ++w) {
            ASSERT_EQ(d.imuWords[s][w], sixChannels ? f.imuWords[s][w] : 0) << "sensor " << s;
        }
    }
    // The first ten inertial words in a row. In six-channel packets they run on into the second
    // sensor, so word 8 is sensor 1, word 1. The five-channel word type fills only seven, and the
    // last three stay zero.
    for (int i = 0; i < 10; ++i) {
        std::int16_t expected = 0;
        if (sixChannels) {
            expected = f.imuWords[i / 7][i % 7];
        } else if (floatCoupling || i < 7) {
            expected = f.singleImuWords[i];
        }
        EXPECT_EQ(d.firstImuWords[i], expected) << "word " << i;
    }
}

// The fixed seed makes equal arguments give identical bytes.
std::vector<std::uint8_t> packetOfType(std::uint16_t type, std::int16_t counter = 0, std::uint32_t seed = 7)
{
    std::mt19937 rng(seed);
    return glove_stream::encodePacket(glove_stream::randomPacket(rng, type, counter));
}

} // namespace

TEST(GlovePacketCrc, MatchesItsCheckValues)
{
    const std::uint8_t sync = 0xAA;
    EXPECT_EQ(glove_packet::crc32(&sync, 1), 0x41047A60u);
    const std::uint8_t abc[] = {0x61, 0x62, 0x63};
    EXPECT_EQ(glove_packet::crc32(abc, 3), 0xCBA7F2E7u);
    // The third argument is the start value. Starting from all ones and inverting the result gives
    // the common CRC-32 of "abc"; the default start without the inversion gives the different
    // value above.
    EXPECT_EQ(glove_packet::crc32(abc, 3, 0xFFFFFFFFu) ^ 0xFFFFFFFFu, 0x352441C2u);
}

TEST(PacketStream, EveryTypeRoundTripsThroughEncoderAndParser)
{
    std::mt19937 rng(42);
    for (const std::uint16_t type : glove_stream::kPacketTypes) {
        for (int trial = 0; trial < 20; ++trial) {
            const PacketFields fields = glove_stream::randomPacket(rng, type, static_cast<std::int16_t>(trial));
            const auto bytes = glove_stream::encodePacket(fields);
            // The 10 bytes around the payload are two sync bytes, two of type, two of length and a
            // four-byte CRC.
            ASSERT_EQ(bytes.size(), 10u + glove_stream::payloadBytes(type));
            const auto decoded = parseAll(bytes);
            ASSERT_EQ(decoded.size(), 1u) << "type " << type;
            expectDecodedFrom(fields, decoded[0]);
        }
    }
}

TEST(PacketStream, MixedStreamDecodesAlikeWholeByteByByteAndInChunks)
{
    const auto stream = glove_stream::makeMixedStream(1000, 2024);
    // Keeps the comparison below from passing on a stream with hardly any packets in it.
    ASSERT_GT(stream.goodPackets.size(), 700u);

    // Drained after every feed: the whole stream at once would overflow the ring of 512.
    PacketParser bytewise;
    PacketParser chunked;
    std::vector<DecodedPacket> fromBytes;
    std::vector<DecodedPacket> fromChunks;
    std::mt19937 rng(5);
    std::size_t chunkStart = 0;
    for (std::size_t i = 0; i < stream.bytes.size(); ++i) {
        bytewise.feed(&stream.bytes[i], 1);
        for (const auto& p : drain(bytewise)) {
            fromBytes.push_back(p);
        }
    }
    while (chunkStart < stream.bytes.size()) {
        // Pieces of 1 to 700 bytes, cut to what is left, so the cuts fall at arbitrary places
        // inside packets.
        const std::size_t n = std::min<std::size_t>(1 + rng() % 700, stream.bytes.size() - chunkStart);
        chunked.feed(stream.bytes.data() + chunkStart, static_cast<std::int32_t>(n));
        chunkStart += n;
        for (const auto& p : drain(chunked)) {
            fromChunks.push_back(p);
        }
    }
    // Fatal, because the loop below indexes both lists by the packets that were sent.
    ASSERT_EQ(fromBytes.size(), stream.goodPackets.size());
    ASSERT_EQ(fromChunks.size(), stream.goodPackets.size());
    for (std::size_t i = 0; i < stream.goodPackets.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "packet " << i);
        expectDecodedFrom(stream.goodPackets[i], fromBytes[i]);
        expectDecodedFrom(stream.goodPackets[i], fromChunks[i]);
        // expectDecodedFrom does not look at the unwrapped counter, so the two parsers are
        // compared with each other instead.
        EXPECT_EQ(fromBytes[i].sampleCounter, fromChunks[i].sampleCounter);
    }
}

TEST(PacketStream, DamagedFramingIsDroppedAndTheParserResynchronises)
{
    const auto good = packetOfType(glove_stream::kTypeFiveChannels);
    // Frames a payload cut or zero-padded to the given length, then writes the length field, low
    // byte first. For length 0 one payload byte is still framed and only the field says 0.
    auto withLength = [&](std::uint16_t length) {
        std::vector<std::uint8_t> payload(good.begin() + 6, good.end() - 4);
        payload.resize(length == 0 ? 1 : length, 0);
        std::vector<std::uint8_t> out;
        glove_stream::appendFramed(out, glove_stream::kTypeFiveChannels, payload);
        out[4] = static_cast<std::uint8_t>(length & 0xFF);
        out[5] = static_cast<std::uint8_t>(length >> 8);
        return out;
    };
    auto cat = [](std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::vector<std::uint8_t> unacceptedLength;
    {
        // The CRC is computed over the lengthened payload and is correct, so the length alone must
        // cause the rejection.
        std::vector<std::uint8_t> payload(good.begin() + 6, good.end() - 4);
        payload.push_back(0);
        glove_stream::appendFramed(unacceptedLength, glove_stream::kTypeFiveChannels, payload);
    }
    // After AA the parser expects 55. A second AA breaks the match and is not taken as a new
    // start, so the packet behind it is lost, whereas with 00 in between the next AA starts
    // afresh. The false header is type 0x2711 with length 0, which is dropped at the length's high
    // byte before it can swallow the real packet.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::size_t decoded;
    } const kCases[] = {
        {"good packet", good, 1},
        {"length 121 with a correct CRC", unacceptedLength, 0},
        {"length 0 resets at its high byte", cat(withLength(0), good), 1},
        {"length 513 resets at its high byte", cat(withLength(513), good), 1},
        {"AA AA 55 loses the packet", cat({0xAA}, good), 0},
        {"AA 00 AA 55 keeps it", cat({0xAA, 0x00}, good), 1},
        {"false header then packet", cat({0xAA, 0x55, 0x11, 0x27, 0x00, 0x00}, good), 1},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(parseAll(c.bytes).size(), c.decoded) << c.name;
    }
}

TEST(PacketStream, AnyFlippedBitFailsTheCheck)
{
    const auto good = packetOfType(glove_stream::kTypeFiveChannels);
    // Covers the sync, type, length and CRC bytes as well as the payload. A flipped length bit may
    // leave the parser waiting for more bytes, which also counts as nothing decoded.
    for (std::size_t byte = 0; byte < good.size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            auto bytes = good;
            bytes[byte] ^= static_cast<std::uint8_t>(1u << bit);
            ASSERT_TRUE(parseAll(bytes).empty()) << "byte " << byte << " bit " << bit;
        }
    }
}

TEST(PacketStream, RingKeepsTheNewest512)
{
    std::vector<std::uint8_t> bytes;
    // Counters run from 0 to 512, one packet more than the ring holds, and all go in with a single
    // feed. The oldest, counter 0, is overwritten, so 1 to 512 remain.
    for (int i = 0; i < 513; ++i) {
        const auto p = packetOfType(glove_stream::kTypeSixChannels, static_cast<std::int16_t>(i), i);
        bytes.insert(bytes.end(), p.begin(), p.end());
    }
    PacketParser parser;
    parser.feed(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    const auto packets = drain(parser);
    ASSERT_EQ(packets.size(), 512u);
    EXPECT_EQ(packets.front().counter, 1);
    EXPECT_EQ(packets.back().counter, 512);

    // A length of zero and a null pointer must both be ignored. The ring was drained above, so its
    // pending count has to stay at 0.
    parser.feed(bytes.data(), 0);
    parser.feed(nullptr, 10);
    EXPECT_EQ(parser.pendingCount(), 0);
}

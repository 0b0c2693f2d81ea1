/*
 * Builds the glove's binary packets from plain field values. encodePayload lays the fields out for
 * the packet type and pads to that type's fixed size; appendFramed then adds sync bytes, type,
 * length and CRC. Packets are appended to a byte vector, so several can form one continuous
 * stream. randomPacket supplies field values to encode.
 */
#include "glove_stream/glove_packet_encoder.h"

#include "api/glove_packet.h"

#include <cstring>

namespace glove_stream {

namespace {

// Writes little-endian fields one after another, padding up to the offsets a layout names.
class PayloadWriter {
public:
    // Reserves room only; the vector stays empty, so its size is always the offset of the next
    // field.
    explicit PayloadWriter(std::uint16_t size) { bytes_.reserve(size); }

    void u16(std::uint16_t v)
    {
        bytes_.push_back(static_cast<std::uint8_t>(v & 0xFF));
        bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    // The cast keeps the two's complement bits: -2 is written as FE FF.
    void i16(std::int16_t v) { u16(static_cast<std::uint16_t>(v)); }
    void u32(std::uint32_t v)
    {
        u16(static_cast<std::uint16_t>(v & 0xFFFF));
        u16(static_cast<std::uint16_t>(v >> 16));
    }
    void u64(std::uint64_t v)
    {
        u32(static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
        u32(static_cast<std::uint32_t>(v >> 32));
    }
    void f32(float v)
    {
        // Copies the bit pattern, since reading a float through an integer pointer is undefined
        // behaviour.
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        u32(bits);
    }
    template <std::size_t N>
    void words(const std::array<std::int16_t, N>& w, std::size_t count = N)
    {
        for (std::size_t i = 0; i < count; ++i) {
            i16(w[i]);
        }
    }
    // Fills with zeros up to an absolute payload offset. An offset below the current size would
    // cut off bytes already written, so callers must name offsets in rising order.
    void padTo(std::size_t offset) { bytes_.resize(offset, 0); }
    // Moves the buffer out, so this must be the writer's last call.
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

} // namespace

// Payload size without the frame around it; 0 marks a type that encodePayload does not know.
std::uint16_t payloadBytes(std::uint16_t type)
{
    switch (type) {
    case kTypeFloatCoupling: return 204;
    case kTypeFiveChannels: return 120;
    case kTypeSixChannels: return 224;
    case kTypeDeviceTime: return 415;
    case kTypeSampleTime: return 244;
    default: return 0;
    }
}

std::vector<std::uint8_t> encodePayload(const PacketFields& f)
{
    const std::uint16_t size = payloadBytes(f.type);
    PayloadWriter w(size);
    switch (f.type) {
    case kTypeFloatCoupling:
        w.u32(f.timeMs);
        for (const auto& matrix : f.couplingFloats) {
            for (float v : matrix) {
                w.f32(v);
            }
        }
        w.words(f.singleImuWords);
        break;
    case kTypeFiveChannels:
        w.u32(f.timeMs);
        w.i16(f.counter);
        for (int ch = 0; ch < 5; ++ch) {
            w.words(f.couplingWords[ch]);
        }
        // This layout carries only the first seven words, where the float layout above writes the
        // whole array.
        w.words(f.singleImuWords, 7);
        w.u16(f.batteryMv);
        break;
    case kTypeSixChannels:
    case kTypeSampleTime:
        // The same layout, behind a 64-bit sample time instead of a 32-bit time.
        if (f.type == kTypeSampleTime) {
            // Four bytes longer than the other time, so every later field sits four bytes further
            // on.
            w.u64(f.timeUs);
        } else {
            w.u32(f.timeMs);
        }
        w.i16(f.counter);
        for (const auto& matrix : f.couplingWords) {
            w.words(matrix);
        }
        for (const auto& sensor : f.imuWords) {
            w.words(sensor);
        }
        w.u16(f.batteryMv);
        break;
    case kTypeDeviceTime:
        w.u64(f.timeUs);
        w.i16(f.counter);
        for (const auto& matrix : f.couplingWords) {
            w.words(matrix);
        }
        // Receivers 0..3 sit 42 bytes apart; receivers 4, 5 and the transmitter follow packed.
        for (int s = 0; s < 4; ++s) {
            // Starts at 152, 194, 236 and 278; the fourth slot ends at 320, where the packed group
            // begins.
            w.padTo(152 + 42 * s);
            w.words(f.imuWords[s]);
        }
        w.padTo(320);
        for (int s = 4; s < 7; ++s) {
            w.words(f.imuWords[s]);
        }
        break;
    default:
        // An unknown type yields an empty payload, which appendPacket still frames, as 10 bytes
        // with length 0.
        return {};
    }
    // Fills the bytes after the last field with zeros, so the length matches the type's size.
    w.padTo(size);
    return w.take();
}

void appendFramed(std::vector<std::uint8_t>& stream, std::uint16_t type, const std::vector<std::uint8_t>& payload)
{
    namespace gp = tavelin_magsensor::glove_packet;
    // The stream may already hold packets; remembering the start keeps them out of this packet's
    // CRC.
    const std::size_t start = stream.size();
    // The length field has 16 bits, so a payload must not exceed 65535 bytes.
    const auto length = static_cast<std::uint16_t>(payload.size());
    stream.push_back(gp::kSync1);
    stream.push_back(gp::kSync2);
    stream.push_back(static_cast<std::uint8_t>(type & 0xFF));
    stream.push_back(static_cast<std::uint8_t>(type >> 8));
    stream.push_back(static_cast<std::uint8_t>(length & 0xFF));
    stream.push_back(static_cast<std::uint8_t>(length >> 8));
    stream.insert(stream.end(), payload.begin(), payload.end());
    // Covers the sync bytes, type, length and payload, and is taken before its own bytes are
    // added. The pointer is fetched after the insert, which may have moved the buffer.
    const std::uint32_t crc = gp::crc32(stream.data() + start, stream.size() - start);
    for (int i = 0; i < 4; ++i) {
        // Low byte first: 0x12345678 goes out as 78 56 34 12.
        stream.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    }
}

void appendPacket(std::vector<std::uint8_t>& stream, const PacketFields& fields)
{
    appendFramed(stream, fields.type, encodePayload(fields));
}

std::vector<std::uint8_t> encodePacket(const PacketFields& fields)
{
    std::vector<std::uint8_t> stream;
    appendPacket(stream, fields);
    return stream;
}

// Fills the fields of every layout whatever the type, so the result can be encoded as any of them.
// Type and counter come from the caller, which lets a test number its packets in order.
PacketFields randomPacket(std::mt19937& rng, std::uint16_t type, std::int16_t counter)
{
    std::uniform_int_distribution<int> word(-32768, 32767);
    std::uniform_real_distribution<float> coupling(-500.0f, 500.0f);
    auto randomWord = [&] { return static_cast<std::int16_t>(word(rng)); };

    PacketFields f;
    f.type = type;
    f.counter = counter;
    f.timeMs = static_cast<std::uint32_t>(rng());
    // Shifting a 32-bit draw by 20 gives times below 2^52 that usually need more than 32 bits, so
    // the upper half of the field is exercised too.
    f.timeUs = (static_cast<std::uint64_t>(rng()) << 20) ^ rng();
    // Gives 2600 to 4399.
    f.batteryMv = static_cast<std::uint16_t>(2600 + rng() % 1800);
    for (auto& matrix : f.couplingWords) {
        for (auto& v : matrix) {
            v = randomWord();
        }
    }
    for (auto& matrix : f.couplingFloats) {
        for (auto& v : matrix) {
            v = coupling(rng);
        }
    }
    for (auto& sensor : f.imuWords) {
        for (auto& v : sensor) {
            v = randomWord();
        }
    }
    for (auto& v : f.singleImuWords) {
        v = randomWord();
    }
    return f;
}

} // namespace glove_stream

#pragma once

// Finds, checks and decodes glove packets in a byte stream that arrives in arbitrary
// chunks, and keeps the newest decoded packets until the frame loop takes them.

#include "api/glove_packet.h"
#include "api/packet_decoder.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tavelin_magsensor {

class PacketParser {
public:
    static constexpr int kRingCapacity = 512;

    PacketParser();

    // Runs the state machine over the bytes in order; nothing happens for a null
    // pointer or a count that is not positive. A partial packet waits for the next call.
    void feed(const std::uint8_t* bytes, std::int32_t count);

    // Copies the oldest decoded packet out; false when none is waiting.
    bool popOldest(DecodedPacket& out);

    int pendingCount() const { return count_; }

    // Back to the just-constructed state: partial packet and waiting packets are
    // discarded and the sample counter starts again at 0.
    void restart();

private:
    enum State : std::uint8_t {
        kWaitSync1,
        kWaitSync2,
        kTypeLow,
        kTypeHigh,
        kLengthLow,
        kLengthHigh,
        kPayload,
        kCrc0,
        kCrc1,
        kCrc2,
        kCrc3,
    };

    void resetFrame();
    void finishPacket(std::uint8_t lastCrcByte);
    DecodedPacket& pushSlot();

    State state_ = kWaitSync1;
    std::uint32_t crc_ = glove_packet::kCrcInitial;
    std::uint8_t typeLow_ = 0;
    std::uint16_t type_ = 0;
    std::uint8_t lengthLow_ = 0;
    std::uint16_t length_ = 0;
    std::array<std::uint8_t, glove_packet::kMaxPayloadBytes> payload_{};
    std::uint32_t received_ = 0;
    std::array<std::uint8_t, 3> crcBytes_{};

    std::vector<DecodedPacket> ring_; // allocated once, kRingCapacity entries
    int head_ = 0;
    int count_ = 0;
    SampleCounterUnwrapper counters_;
};

} // namespace tavelin_magsensor

/*
 * Walks a byte stream through a state machine for sync, type, length, payload and CRC, and hands
 * complete, checked packets to decodePacket. Progress sits in members, so a packet may be split at
 * any byte between calls of feed. Decoded packets land in a fixed ring that popOldest drains; when
 * it is full, the oldest gives way. feed and popOldest share head_ and count_ without a lock, so
 * callers must not run them at the same time.
 */
#include "api/packet_parser.h"

#include <algorithm>

namespace tavelin_magsensor {

PacketParser::PacketParser()
    : ring_(kRingCapacity)
{
}

void PacketParser::restart()
{
    resetFrame();
    head_ = 0;
    // The ring entries stay in memory; with count_ at 0 none can be popped, and decodePacket
    // clears a slot before filling it.
    count_ = 0;
    counters_ = SampleCounterUnwrapper{};
}

void PacketParser::resetFrame()
{
    state_ = kWaitSync1;
    crc_ = glove_packet::kCrcInitial;
    type_ = 0;
    length_ = 0;
    received_ = 0;
}

void PacketParser::feed(const std::uint8_t* bytes, std::int32_t count)
{
    if (bytes == nullptr || count <= 0) {
        return;
    }
    const std::uint8_t* const end = bytes + count;
    const std::uint8_t* p = bytes;
    while (p < end) {
        const std::uint8_t b = *p;
        switch (state_) {
        case kWaitSync1:
            if (b == glove_packet::kSync1) {
                crc_ = glove_packet::crcUpdate(glove_packet::kCrcInitial, b);
                state_ = kWaitSync2;
            }
            break;
        case kWaitSync2:
            // A second 0xAA here only resets: it is not taken as a new start.
            if (b == glove_packet::kSync2) {
                crc_ = glove_packet::crcUpdate(crc_, b);
                state_ = kTypeLow;
            } else {
                resetFrame();
            }
            break;
        case kTypeLow:
            typeLow_ = b;
            crc_ = glove_packet::crcUpdate(crc_, b);
            state_ = kTypeHigh;
            break;
        case kTypeHigh:
            // The low byte comes first: 0x12 then 0x27 gives 39 * 256 + 18 = 10002.
            type_ = static_cast<std::uint16_t>(b * 256 + typeLow_);
            crc_ = glove_packet::crcUpdate(crc_, b);
            state_ = kLengthLow;
            break;
        case kLengthLow:
            lengthLow_ = b;
            crc_ = glove_packet::crcUpdate(crc_, b);
            state_ = kLengthHigh;
            break;
        case kLengthHigh:
            length_ = static_cast<std::uint16_t>(b * 256 + lengthLow_);
            crc_ = glove_packet::crcUpdate(crc_, b);
            // The upper limit protects the copy into payload_. After a reset the search goes on
            // with the next byte; header bytes already taken are not searched again.
            if (length_ == 0 || length_ > glove_packet::kMaxPayloadBytes) {
                resetFrame();
            } else {
                received_ = 0;
                state_ = kPayload;
            }
            break;
        case kPayload: {
            // Take as much of the payload as this chunk holds in one go.
            const std::uint32_t wanted = length_ - received_;
            const auto available = static_cast<std::uint32_t>(end - p);
            const std::uint32_t take = std::min(wanted, available);
            // Count and CRC carry over between chunks: with length 204 and 50 bytes at hand, 50
            // are taken and the next call wants 154.
            std::copy(p, p + take, payload_.begin() + received_);
            crc_ = glove_packet::crc32(p, take, crc_);
            received_ += take;
            p += take;
            if (received_ == length_) {
                state_ = kCrc0;
            }
            // p is already past the payload bytes, so the ++p below must be skipped.
            continue;
        }
        case kCrc0:
        case kCrc1:
        case kCrc2:
            // Relies on kCrc0 to kCrc3 being consecutive in State. crc_ is left alone here, as it
            // covers sync through payload only.
            crcBytes_[state_ - kCrc0] = b;
            state_ = static_cast<State>(state_ + 1);
            break;
        case kCrc3:
            finishPacket(b);
            break;
        }
        ++p;
    }
}

void PacketParser::finishPacket(std::uint8_t lastCrcByte)
{
    const std::uint32_t receivedCrc = static_cast<std::uint32_t>(crcBytes_[0]) |
                                      (static_cast<std::uint32_t>(crcBytes_[1]) << 8) |
                                      (static_cast<std::uint32_t>(crcBytes_[2]) << 16) |
                                      (static_cast<std::uint32_t>(lastCrcByte) << 24);
    // isAccepted has to agree with decodePacket's layout table: pushSlot has already counted the
    // slot when decoding starts, so a refused pair would stay queued as a zeroed packet.
    if (glove_packet::isAccepted(type_, length_) && receivedCrc == crc_) {
        decodePacket(type_, payload_.data(), length_, counters_, pushSlot());
    }
    resetFrame();
}

// With head_ = 5 and a full ring, head_ becomes 6, count_ 511, and the new slot is (6 + 511) % 512
// = 5, the entry just dropped.
DecodedPacket& PacketParser::pushSlot()
{
    if (count_ == kRingCapacity) {
        head_ = (head_ + 1) % kRingCapacity; // drop the oldest
        --count_;
    }
    DecodedPacket& slot = ring_[(head_ + count_) % kRingCapacity];
    ++count_;
    return slot;
}

bool PacketParser::popOldest(DecodedPacket& out)
{
    if (count_ == 0) {
        return false;
    }
    out = ring_[head_];
    head_ = (head_ + 1) % kRingCapacity;
    --count_;
    return true;
}

} // namespace tavelin_magsensor

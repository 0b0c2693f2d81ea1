/*
 * Builds a packet in two forms at once: a fixed-size record and a byte string ready to send. build
 * checks its input, fills the record, serialises header and body, then computes the CRC over those
 * bytes and stores it in both. The byte string holds only length body bytes, so the two layouts
 * line up only at the full 1850.
 */
#include "mocap_frame_builder.h"

#include <array>
#include <cstring>

#include "mocap_constants.h"

namespace kst::mocap {

namespace {

constexpr std::array<std::uint32_t, 256> makeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    // Each step shifts one bit out at the low end and applies the polynomial when that bit was 1.
    // Entry 0x80 shifts down to 1 in seven steps and becomes 0xEDB88320 on the eighth.
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ constants::kCrcPolynomial : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = makeCrcTable();

}  // namespace

std::uint32_t motionFrameCrc(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = constants::kCrcInitial;
  for (std::size_t i = 0; i < size; ++i) crc = kCrcTable[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
  return crc;
}

protocol::MocapFrame emptyMocapFrame() {
  protocol::MocapFrame frame{};
  frame.sync[0] = 0xAA;
  frame.sync[1] = 0x55;
  frame.type = 0;
  frame.length = constants::kBodyLength;
  return frame;
}

int MocapFrameBuilder::build(const std::uint8_t* body, std::uint16_t length, std::uint16_t type) {
  // A null body with length 0 is accepted and yields a packet with header and CRC only.
  if ((body == nullptr && length != 0) || length > constants::kBodyLength) {
    status_ = 1;
    return 1;
  }
  // Clears the previous packet, so a shorter body leaves zeros behind it. The body must not point
  // into this builder's own frame or bytes, which are reset before it is read.
  frame_ = emptyMocapFrame();
  frame_.type = type;
  frame_.length = length;
  if (length != 0) std::memcpy(frame_.body, body, length);

  bytes_.clear();
  bytes_.reserve(length + 10u);
  const std::uint8_t header[6] = {0xAA, 0x55, static_cast<std::uint8_t>(type & 0xFF),
                                  static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(length & 0xFF),
                                  static_cast<std::uint8_t>(length >> 8)};
  bytes_.insert(bytes_.end(), header, header + 6);
  if (length != 0) bytes_.insert(bytes_.end(), body, body + length);
  // Taken before the CRC bytes are appended, so it covers header and body alone.
  const std::uint32_t crc = motionFrameCrc(bytes_.data(), bytes_.size());
  frame_.crc = crc;
  for (int k = 0; k < 4; ++k) bytes_.push_back(static_cast<std::uint8_t>(crc >> (8 * k)));
  status_ = 0;
  return 0;
}

}  // namespace kst::mocap

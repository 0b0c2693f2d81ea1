/*
 * Checks the frame builder's output byte by byte against a separate CRC computation, then checks
 * that a refused build leaves the previous frame alone. The builder offers two views of one frame:
 * a fixed-size struct and a byte vector cut to the body length, and the tests hold both to the
 * same header and CRC.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mocap_frame_builder.h"

namespace kst::mocap {
namespace {

// Bit-by-bit reference, written apart from the table-driven one.
std::uint32_t crcBitwise(const std::uint8_t* data, std::size_t n, std::uint32_t init, std::uint32_t finalXor) {
  std::uint32_t crc = init;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    // Subtracting the low bit from zero gives an all-ones mask for 1 and zero for 0, so the
    // polynomial is applied only when a set bit is shifted out.
    for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ finalXor;
}

TEST(MocapFrameBuilder, FramesHeaderBodyAndCrc) {
  std::vector<std::uint8_t> body(1850);
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 7 + 3);
  for (std::uint16_t length : {std::uint16_t{1850}, std::uint16_t{100}, std::uint16_t{0}}) {
    MocapFrameBuilder b;
    ASSERT_EQ(b.build(body.data(), length, 5), 0);
    const protocol::MocapFrame& f = b.frame();
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&f);
    EXPECT_EQ(raw[0], 0xAA);
    EXPECT_EQ(raw[1], 0x55);
    EXPECT_EQ(f.type, 5);
    EXPECT_EQ(f.length, length);
    EXPECT_EQ(std::memcmp(f.body, body.data(), length), 0);
    for (std::size_t i = length; i < 1850; ++i) ASSERT_EQ(f.body[i], 0) << i;
    ASSERT_EQ(b.bytes().size(), length + 10u);
    // The CRC covers the 6 header bytes plus the body, starting from 1 with no final inversion;
    // the usual all-ones variant must not match.
    const std::uint32_t expected = crcBitwise(b.bytes().data(), length + 6u, 1u, 0u);
    EXPECT_EQ(f.crc, expected);
    EXPECT_NE(f.crc, crcBitwise(b.bytes().data(), length + 6u, 0xFFFFFFFFu, 0xFFFFFFFFu));
    std::uint32_t tail;
    // The CRC directly follows the shortened body: for length 100 it starts at byte 106 of 110.
    std::memcpy(&tail, b.bytes().data() + length + 6, 4);
    EXPECT_EQ(tail, expected);
    EXPECT_EQ(std::memcmp(b.bytes().data(), raw, 6), 0);
  }
}

TEST(MocapFrameBuilder, RefusesOverlongOrMissingBodyAndKeepsThePreviousFrame) {
  std::vector<std::uint8_t> body(1851, 9);
  MocapFrameBuilder b;
  ASSERT_EQ(b.build(body.data(), 1850, 0), 0);
  // A copy, since a reference would follow whatever the refused builds wrote.
  const protocol::MocapFrame before = b.frame();
  const std::vector<std::uint8_t> bytesBefore = b.bytes();
  EXPECT_EQ(b.build(body.data(), 1851, 0), 1);
  EXPECT_EQ(b.build(nullptr, 10, 0), 1);
  EXPECT_EQ(b.status(), 1);
  EXPECT_EQ(std::memcmp(&before, &b.frame(), sizeof before), 0);
  EXPECT_EQ(bytesBefore, b.bytes());
  // A null body is accepted when the length is zero.
  EXPECT_EQ(b.build(nullptr, 0, 0), 0);
}

}  // namespace
}  // namespace kst::mocap

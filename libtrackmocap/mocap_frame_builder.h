#pragma once

// Frames a body into a motion frame packet: sync bytes, type, length, body and a CRC-32
// (reflected 0xEDB88320, register starting at 1, no final XOR) over header and body.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "trackmocap/protocol.h"

namespace kst::mocap {

std::uint32_t motionFrameCrc(const std::uint8_t* data, std::size_t size);

// Sync bytes, type 0, length 1850, everything else zero.
protocol::MocapFrame emptyMocapFrame();

class MocapFrameBuilder {
 public:
  // 0 on success; 1 (frame and bytes untouched) for a null body with a non-zero length
  // or a length over 1850.
  int build(const std::uint8_t* body, std::uint16_t length, std::uint16_t type);

  int status() const { return status_; }
  const protocol::MocapFrame& frame() const { return frame_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  int status_ = 0;
  protocol::MocapFrame frame_{};
  std::vector<std::uint8_t> bytes_;
};

}  // namespace kst::mocap

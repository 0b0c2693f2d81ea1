#pragma once

// Plain records that cross the tracker arm IK library's boundary. All are packed and
// little-endian; quaternions are x, y, z, w in tracker entries and w, x, y, z in hand
// frames, glove data and motion-frame joints.
#include <cstdint>

namespace kst::protocol {

#pragma pack(push, 1)

// Entry floats: 0-2 position (m), 3-6 quaternion x, y, z, w, 7-8 tracked markers
// (both exactly 1.0 when tracked), 9-18 unused. Entries 0-23 are body joints, 24 the
// headset, 25-29 motion trackers 1-5.
struct TrackerPayload {
  std::uint32_t timeMs;  // 0 lets the library stamp it
  float entries[30][19];
};

struct TavelinJoint {
  float positionM[3];
  float orientationWxyz[4];
};

// Joints: 0-14 finger near/mid/far (thumb, index, middle, ring, little), 15 forearm,
// 16 hand root, 17-21 finger tips; in the hand's own frame.
struct TavelinPayload {
  std::uint32_t header;
  TavelinJoint joints[22];
};

struct GloveSensor {
  std::int16_t w, x, y, z;  // quaternion x 10 000
  std::int16_t status;      // valid within 1000..1999
  std::int16_t unused;
};

struct Glove2DataPayload {
  std::uint32_t stamp;
  GloveSensor sensors[17];
  std::int16_t firstButton;   // pressed when 1
  std::int16_t secondButton;
  std::int16_t thirdButton;
  std::int16_t joystickXRaw;  // centre 1650
  std::int16_t joystickYRaw;
  std::int16_t unused;
};

// Body: u64 time (µs since the epoch), 64 joints x 28 bytes (position, then w, x, y, z),
// left and right 9-byte glove blocks, 32 reserved bytes. CRC over header and body.
struct MocapFrame {
  std::uint8_t sync[2];
  std::uint16_t type;
  std::uint16_t length;
  std::uint8_t body[1850];
  std::uint32_t crc;
};

#pragma pack(pop)

static_assert(sizeof(TrackerPayload) == 2284);
static_assert(sizeof(TavelinPayload) == 620);
static_assert(sizeof(Glove2DataPayload) == 220);
static_assert(sizeof(MocapFrame) == 1860);

}  // namespace kst::protocol

#pragma once

// Glove data to a hand frame: per-joint measured orientations driven through a fixed
// hand skeleton, re-expressed relative to the forearm and the hand root. Also the glove
// block (buttons and joystick) and the two hold flags carried in the forearm status.
#include <array>
#include <cstdint>

#include <Eigen/Geometry>

#include "trackmocap/protocol.h"

namespace kst::mocap {

struct GloveHandSkeleton {
  struct Joint {
    std::int32_t parent = -1;
    Eigen::Vector3f boneOffsetM = Eigen::Vector3f::Zero();
    Eigen::Vector3f positionM = Eigen::Vector3f::Zero();
    Eigen::Quaternionf orientation = Eigen::Quaternionf::Identity();
    Eigen::Quaternionf measuredLocal = Eigen::Quaternionf::Identity();
    bool valid = false;
  };
  std::int32_t side = 0;  // 0 left, 1 right
  std::array<Joint, 22> joints;
  bool rebased = false;
  std::uint32_t stamp = 0;

  // The default hand of a side (the right mirrors the left in y).
  static GloveHandSkeleton defaultHand(int side);
};

using GloveBlock = std::array<std::uint8_t, 9>;

struct GloveHoldFlags {
  bool fineHold = false;
  bool hold = false;
};

protocol::TavelinPayload glove_to_hand_frame(GloveHandSkeleton& skeleton,
                                             const protocol::Glove2DataPayload& glove);
GloveBlock glove_block(const protocol::Glove2DataPayload& glove);
GloveHoldFlags glove_hold_flags(const protocol::Glove2DataPayload& glove);

// Dead zone, full deflection, then a smooth step in between; x as is, y inverted.
float joystickAxis(std::int16_t raw, bool invert);

}  // namespace kst::mocap

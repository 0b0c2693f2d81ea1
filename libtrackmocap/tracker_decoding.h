#pragma once

// Decoding of a tracker payload into body joint slots and tracker slots, the check that
// rejects duplicated data, and the fixed conversion of headset and wrist orientations.
#include <array>
#include <cstdint>

#include <Eigen/Geometry>

#include "trackmocap/protocol.h"

namespace kst::mocap {

struct BodyJointSlot {
  std::int32_t bodyJointIndex = 0;
  Eigen::Vector3d positionM = Eigen::Vector3d::Zero();
  Eigen::Quaterniond orientation = Eigen::Quaterniond(0, 0, 0, 0);
};

struct TrackerSlot {
  Eigen::Vector3d positionM = Eigen::Vector3d::Zero();
  Eigen::Quaterniond orientation = Eigen::Quaterniond(0, 0, 0, 0);
  bool tracked = false;
};

struct DecodedTrackers {
  std::array<BodyJointSlot, 24> body;
  std::array<TrackerSlot, 6> trackers;  // 0 headset, 1-5 motion trackers
};

// Body joint index (motion frame order) of each payload body entry.
extern const std::array<std::int32_t, 24> kBodyJointOfEntry;

// Positions (x, -y, z); body quaternions (-x, y, -z, w); tracker quaternions as given.
void decodeEntries(const protocol::TrackerPayload& payload, DecodedTrackers& out);

// False when the wrist body slots, or any two tracker slots, share a position or a
// quaternion exactly: such data is repeated, not measured.
bool passesDuplicateCheck(const DecodedTrackers& decoded);

// False when any pose number is NaN or infinite; such a frame would carry them into the body.
bool allPosesFinite(const DecodedTrackers& decoded);

// Headset to the body's axes; the chosen wrist trackers to the forearm's axes.
void convertOrientations(DecodedTrackers& decoded, int leftSlot, int rightSlot);

}  // namespace kst::mocap

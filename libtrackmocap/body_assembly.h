#pragma once

// The chest-centred body frame the arm solve works in (full-body: from the body source;
// half-body: from the headset and a default body), the arm catch-up after a wrist drops
// out, the 24 posed body entries and the hands hung from the wrists.
#include <array>
#include <cstdint>

#include "arm_solve.h"
#include "glove_hand_skeleton.h"
#include "tracker_decoding.h"

namespace kst::mocap {

struct BodyFrameRecord {
  std::array<BodyJointSlot, 24> body;
  Pose headset;
  Pose leftWrist;
  Pose rightWrist;
};

struct HeadingReference {
  Eigen::Quaterniond yawInverse = Eigen::Quaterniond::Identity();
  bool captured = false;
};

// Per side: the arm output shown, which eases toward the solved one after a dropout.
struct ArmCatchUp {
  bool catchingUp = false;
  pico::ArmOutput smoothed{};
};

struct ArmBodyJoint {
  float positionM[3];
  float orientationWxyz[4];
};
using ArmBodyRecord = std::array<ArmBodyJoint, 24>;

using BodyBytes = std::array<std::uint8_t, 1850>;

// Default body in the chest frame (x forward, y left, z up), payload entry order.
const std::array<BodyJointSlot, 24>& defaultBody();

BodyFrameRecord build_body_frame_full(const DecodedTrackers& decoded, const Pose& filteredHeadset,
                                      const TrackerSlot& leftTracker, const TrackerSlot& rightTracker);
BodyFrameRecord build_body_frame_half(HeadingReference& heading, const Pose& filteredHeadset,
                                      const TrackerSlot& leftTracker, const TrackerSlot& rightTracker);

// Eases one side toward `solved` by at most 2° per frame per segment after a dropout.
void catch_up_arm(ArmCatchUp& side, const Pose& wrist, const pico::ArmOutput& solved);

// Places the smoothed arms on the body source: the decoded slots (full-body) or the
// default body turned rigidly about the waist by the headset with the feet at the origin.
ArmBodyRecord assemble_arm_body(bool fullBody, const DecodedTrackers& decoded, const BodyFrameRecord& record,
                                const ArmCatchUp& left, const ArmCatchUp& right);

// The 24 body entries of a 64-joint body; hands, glove blocks and time stay zero.
void assemble_arm_joints(const ArmBodyRecord& armBody, BodyBytes& body);

// Every number of the body joint (position and orientation) is finite.
bool joint_finite(const BodyBytes& body, int joint);

// Hangs one hand (side 0 left, 1 right) from its wrist joint. False when a joint it places
// holds a number no float holds in the hand frame (position or rotation) or once placed (so far
// out that it leaves a float's range on this wrist); the wrist joint is then left as it was, so
// another hand can be hung in its place. Rotations off unit length hang as their unit rotation.
bool hang_hand(BodyBytes& body, int side, const protocol::TavelinPayload& hand);

}  // namespace kst::mocap

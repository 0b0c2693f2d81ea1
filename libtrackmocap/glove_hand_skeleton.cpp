/*
 * Poses a 22-joint hand from one glove packet. defaultHand supplies parents and bone offsets;
 * glove_to_hand_frame then turns sensor quaternions into local rotations, chains them outward from
 * the hand root, re-expresses the result against the forearm if that sensor is valid, and copies
 * it into the outgoing record. No pose carries over from one call to the next. The button,
 * joystick and hold-flag functions decode other parts of the same packet and leave the skeleton
 * alone.
 */
#include "glove_hand_skeleton.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mocap_constants.h"

namespace kst::mocap {

namespace {

// The offset leads from the parent joint to this one, in metres along the parent's axes; parent -1
// marks the root.
struct SkeletonRow {
  int parent;
  float x, y, z;
};

// Left hand; the right negates every y.
constexpr SkeletonRow kLeftHand[22] = {
    {16, 0.020489f, 0.01815f, -0.017663f},  {0, 0.0f, 0.038445f, 0.0f},    {1, 0.0f, 0.029535f, 0.0f},
    {16, 0.020724f, 0.076065f, 0.0f},       {3, 0.0f, 0.038115f, 0.0f},    {4, 0.0f, 0.02112f, 0.0f},
    {16, 0.0f, 0.07557f, 0.0f},             {6, 0.0f, 0.04257f, 0.0f},     {7, 0.0f, 0.024915f, 0.0f},
    {16, -0.016328f, 0.069465f, -0.00462f}, {9, 0.0f, 0.039765f, 0.0f},    {10, 0.0f, 0.023925f, 0.0f},
    {16, -0.031636f, 0.0627f, -0.00891f},   {12, 0.0f, 0.03168f, 0.0f},    {13, 0.0f, 0.0165f, 0.0f},
    {16, 0.0f, -0.22f, 0.0f},               {-1, 0.0f, 0.0f, 0.0f},        {2, 0.0f, 0.022605f, 0.0f},
    {5, 0.0f, 0.017985f, 0.0f},             {8, 0.0f, 0.01914f, 0.0f},     {11, 0.0f, 0.01947f, 0.0f},
    {14, 0.0f, 0.017325f, 0.0f}};

constexpr int kRoot = 16;
constexpr int kForearm = 15;
constexpr int kSensorCount = 17;

bool statusValid(int status) {
  return status >= constants::kGloveStatusValidMin && status <= constants::kGloveStatusValidMax;
}

}  // namespace

GloveHandSkeleton GloveHandSkeleton::defaultHand(int side) {
  GloveHandSkeleton s;
  s.side = side;
  const float ySign = side == 0 ? 1.0f : -1.0f;
  for (int i = 0; i < 22; ++i) {
    s.joints[i].parent = kLeftHand[i].parent;
    s.joints[i].boneOffsetM = Eigen::Vector3f(kLeftHand[i].x, ySign * kLeftHand[i].y, kLeftHand[i].z);
  }
  return s;
}

protocol::TavelinPayload glove_to_hand_frame(GloveHandSkeleton& s, const protocol::Glove2DataPayload& glove) {
  s.stamp = glove.stamp;
  for (int i = 0; i < kSensorCount; ++i) {
    const protocol::GloveSensor& e = glove.sensors[i];
    Eigen::Quaternionf q(static_cast<float>(e.w / constants::kGloveQuatScale),
                         static_cast<float>(e.x / constants::kGloveQuatScale),
                         static_cast<float>(e.y / constants::kGloveQuatScale),
                         static_cast<float>(e.z / constants::kGloveQuatScale));
    const float n = q.norm();
    // An all-zero quaternion has no direction, so it becomes identity instead of dividing by zero.
    // A zeroed packet therefore gives a straight hand, not NaNs.
    s.joints[i].measuredLocal = n > 0.0f ? Eigen::Quaternionf(q.coeffs() / n) : Eigen::Quaternionf::Identity();
    s.joints[i].valid = statusValid(e.status);
  }
  GloveHandSkeleton::Joint& root = s.joints[kRoot];
  root.positionM.setZero();
  root.orientation.setIdentity();

  // One pass is enough because each joint's parent is either the root, posed above, or a joint
  // with a lower index. Reordering the table so that a child precedes its parent would make it
  // read a stale pose.
  for (int i = 0; i < 22; ++i) {
    if (i == kRoot) continue;
    GloveHandSkeleton::Joint& j = s.joints[i];
    const GloveHandSkeleton::Joint& parent = s.joints[j.parent];
    if (i > kRoot) j.measuredLocal.setIdentity();  // tips carry no sensor
    j.orientation = i > kRoot ? parent.orientation : parent.orientation * j.measuredLocal;
    j.positionM = parent.positionM + parent.orientation * j.boneOffsetM;
  }
  s.rebased = false;

  if (s.joints[kForearm].valid && !s.rebased) {
    // Position and inverse rotation are copied out first, because the loop also rewrites the
    // forearm joint they come from.
    const Eigen::Vector3f pf = s.joints[kForearm].positionM;
    const Eigen::Quaternionf qfInv = s.joints[kForearm].orientation.conjugate();
    for (auto& j : s.joints) {
      j.positionM = qfInv * (j.positionM - pf);
      j.orientation = qfInv * j.orientation;
    }
    // Moves the origin back to the hand root while the axes stay the forearm's. The forearm ends
    // with identity orientation and the root with the inverse of the measured forearm rotation.
    // With an invalid forearm the frame stays in the root's own axes.
    const Eigen::Vector3f rootPosition = s.joints[kRoot].positionM;
    for (auto& j : s.joints) j.positionM -= rootPosition;
    s.rebased = true;
  }

  protocol::TavelinPayload frame{};
  frame.header = s.stamp;
  for (int i = 0; i < 22; ++i) {
    const GloveHandSkeleton::Joint& j = s.joints[i];
    protocol::TavelinJoint& out = frame.joints[i];
    for (int k = 0; k < 3; ++k) out.positionM[k] = j.positionM[k];
    out.orientationWxyz[0] = j.orientation.w();
    out.orientationWxyz[1] = j.orientation.x();
    out.orientationWxyz[2] = j.orientation.y();
    out.orientationWxyz[3] = j.orientation.z();
  }
  return frame;
}

float joystickAxis(std::int16_t raw, bool invert) {
  double v = (raw - constants::kJoystickCentre) / constants::kJoystickCentre;
  if (invert) v = -v;
  const double mag = std::abs(v);
  if (mag <= constants::kJoystickDeadZone) return 0.0f;
  const double sign = v < 0.0 ? -1.0 : 1.0;
  if (mag >= constants::kJoystickFull) return static_cast<float>(sign);
  // Smoothstep keeps the slope zero at both ends, so the output doesn't jump at either limit. Raw
  // 2145 gives v = 0.3, t = 1/6 and about 0.074; raw 2475 gives v = 0.5, t = 0.5 and 0.5.
  const double t = std::clamp((mag - constants::kJoystickDeadZone) /
                                  (constants::kJoystickFull - constants::kJoystickDeadZone),
                              0.0, 1.0);
  return static_cast<float>(sign * (3.0 * t * t - 2.0 * t * t * t));
}

GloveBlock glove_block(const protocol::Glove2DataPayload& glove) {
  GloveBlock block{};
  // Bits 1, 3 and 2 are set while the first, second and third buttons are not pressed; bit 0 is
  // set either way. All released gives 0x0F, all pressed 0x01.
  block[0] = static_cast<std::uint8_t>((glove.firstButton == 1 ? 0x01 : 0x03) |
                                       (glove.secondButton != 1 ? 0x08 : 0) |
                                       (glove.thirdButton != 1 ? 0x04 : 0));
  const float x = joystickAxis(glove.joystickXRaw, false);
  const float y = joystickAxis(glove.joystickYRaw, true);
  std::memcpy(block.data() + 1, &x, 4);
  std::memcpy(block.data() + 5, &y, 4);
  return block;
}

GloveHoldFlags glove_hold_flags(const protocol::Glove2DataPayload& glove) {
  const int status = std::abs(static_cast<int>(glove.sensors[kForearm].status));
  // The flags are decimal digits of the status: tens for fineHold, hundreds for hold. 1010 gives
  // fineHold alone, 1100 hold alone, and both values stay inside the valid range.
  return {(status / 10) % 10 == 1, (status / 100) % 10 == 1};
}

}  // namespace kst::mocap

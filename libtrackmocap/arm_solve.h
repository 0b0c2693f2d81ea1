#pragma once

// What body assembly needs of the arm solve: per frame, two wrist poses in, shoulder,
// elbow and wrist poses per side (chest frame) out. The product's solve is
// ArmInverseKinematics; tests may script their own.
#include <array>
#include <cstdint>

#include "pose_math.h"

namespace kst::mocap::pico {

using TrackerJoint = kst::mocap::Pose;

struct ArmJointEntry {
  std::int32_t bodyJointIndex = 0;
  Eigen::Vector3d positionM = Eigen::Vector3d::Zero();
  Eigen::Quaterniond orientation = Eigen::Quaterniond(0, 0, 0, 0);
};

// Shoulder, elbow, wrist.
using ArmOutput = std::array<ArmJointEntry, 3>;

class ArmSolve {
 public:
  virtual ~ArmSolve() = default;
  // Never throws; a failed frame keeps the last outputs.
  virtual void update(const TrackerJoint& left, const TrackerJoint& right, std::uint32_t timeMs) = 0;
  // Drops the model and solver; has-result false; outputs kept.
  virtual void reset() = 0;
  virtual bool hasResult() const = 0;
  virtual const ArmOutput& leftOutput() const = 0;
  virtual const ArmOutput& rightOutput() const = 0;
};

}  // namespace kst::mocap::pico

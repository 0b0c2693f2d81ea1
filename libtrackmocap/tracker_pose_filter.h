#pragma once

// Smooths one tracker pose (headset or a wrist). While a fresh glove reports a hold the
// filter holds small turns and limits each step, so a still hand stays still.
#include <cstdint>

#include "pose_math.h"

namespace kst::mocap {

struct GloveFlags {
  bool fineHold = false;
  bool hold = false;
  bool fresh = false;
};

class TrackerPoseFilter {
 public:
  // Filters `pose` in place; an invalid pose restarts the filter and passes unchanged.
  void apply(Pose& pose, const GloveFlags& glove, std::uint32_t timeMs);

 private:
  Eigen::Vector3d lastPositionM_ = Eigen::Vector3d::Zero();
  Eigen::Quaterniond lastRaw_ = Eigen::Quaterniond(0, 0, 0, 0);
  Eigen::Vector3d smoothedPositionM_ = Eigen::Vector3d::Zero();
  Eigen::Quaterniond smoothed_ = Eigen::Quaterniond(0, 0, 0, 0);
  Eigen::Quaterniond held_ = Eigen::Quaterniond(0, 0, 0, 0);
  Eigen::Vector3d velocityMps_ = Eigen::Vector3d::Zero();
  double angularSpeedRadps_ = 0.0;
  std::uint32_t lastTimeMs_ = 0;
  std::uint32_t holdStartMs_ = 0;
  bool holding_ = false;
  bool holdStarted_ = false;
  bool holdAllowed_ = false;
  bool initialised_ = false;
};

}  // namespace kst::mocap

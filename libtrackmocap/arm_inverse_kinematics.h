#pragma once

// The arm solve on Simbody: both arms fitted to the two wrist poses (wrist, a point one
// forearm behind it, forearm orientation) under the learned prior. The model is built at
// the first frame with two valid wrists; after the first full assembly each frame tracks
// from the previous solution. Failures keep the last outputs.
#include <array>
#include <cstdint>
#include <memory>

#include "arm_ik_solver.h"
#include "arm_model.h"
#include "arm_prior.h"
#include "arm_solve.h"
#include "arm_state_prior_condition.h"
#include "live_references.h"
#include "mocap_constants.h"

namespace kst::mocap::pico {

// Valid flag, finite numbers, and a quaternion that is not (nearly) zero.
bool isValidWristPose(const TrackerJoint& pose);

// Shoulder position in the chest frame; sign +1 left, -1 right.
Eigen::Vector3d shoulderOffsetM(double sign);

// One side's targets relative to its shoulder.
struct LiveTargets {
  SimTK::Vec3 elbowMarkerM = SimTK::Vec3(0);
  SimTK::Vec3 wristMarkerM = SimTK::Vec3(0);
  SimTK::Rotation forearm;
};
LiveTargets live_targets_for(const TrackerJoint& pose, double sign, double forearmM);

class ArmInverseKinematics : public ArmSolve {
 public:
  explicit ArmInverseKinematics(ArmPriorWeights weights = {arm_constants::kGmmWeight,
                                                           arm_constants::kSmoothnessWeight});
  ~ArmInverseKinematics() override;

  void update(const TrackerJoint& left, const TrackerJoint& right, std::uint32_t timeMs) override;
  void reset() override;
  bool hasResult() const override { return hasResult_; }
  const ArmOutput& leftOutput() const override { return outputs_[0]; }
  const ArmOutput& rightOutput() const override { return outputs_[1]; }

  class Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
  std::array<ArmOutput, 2> outputs_;
  bool hasResult_ = false;
};

class ArmInverseKinematics::Impl {
 public:
  explicit Impl(ArmPriorWeights weights);
  ~Impl();

  // Throws on failure; a failed start leaves the solve reset.
  void solve(const TrackerJoint& left, const TrackerJoint& right, std::uint32_t timeMs,
             std::array<ArmOutput, 2>& outputs);
  void initialize(const TrackerJoint& left, const TrackerJoint& right);
  void update_live_targets(const TrackerJoint& left, const TrackerJoint& right);
  void set_initial_coordinates(const ArmRecord& arm, SimTK::State& state, const TrackerJoint& wrist) const;
  void reset();

  ArmPriorWeights weights;
  std::array<double, 2> upperArmM{};  // left, right
  std::array<double, 2> forearmM{};
  std::unique_ptr<ArmModel> model;
  SimTK::State state;
  std::array<ArmRecord, 2> arms;
  std::array<LiveTargets, 2> targets;
  std::shared_ptr<LiveMarkersReference> markers;
  std::shared_ptr<LiveOrientationsReference> orientations;
  std::unique_ptr<ArmIKSolver> solver;
  std::array<ArmStateEstimator, 2> estimators;
  std::uint32_t lastTimeMs = 0;
  bool hasLastTime = false;
  bool assembled = false;
};

}  // namespace kst::mocap::pico

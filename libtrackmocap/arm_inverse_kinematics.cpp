/*
 * Turns the two tracked wrist poses and a millisecond time stamp into three joint poses per arm.
 * update() hands each frame to Impl::solve(), which builds the model on the first usable pair of
 * wrists, refreshes the targets, predicts the estimators, fits the coordinates and reads the
 * joints back. The fit works relative to each arm's own shoulder, so the shoulder offset is
 * subtracted from the targets and added again to the results. A failed fit restores the previous
 * state and makes the next frame assemble afresh instead of tracking.
 */
#include "arm_inverse_kinematics.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>

#include "mocap_constants.h"

namespace kst::mocap::pico {

namespace ac = arm_constants;

namespace {

// Index 0 is the left arm, reaching along +Y, and index 1 the right, along -Y; every per-side
// array here uses this order.
constexpr double kSides[2] = {1.0, -1.0};
constexpr std::int32_t kOutputJoints[2][3] = {{7, 8, 9}, {36, 37, 38}};

// The solver's small dense algebra gains nothing from threads on the GUI thread.
void useOneBlasThread() {
  static std::once_flag once;
  std::call_once(once, [] {
    using SetThreads = void (*)(int);
    // Looked up at run time, so a process without OpenBLAS simply skips the call.
    if (auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"))) set(1);
  });
}

// Both libraries take w first here, although Eigen's coeffs() stores it last.
Eigen::Quaterniond toEigen(const SimTK::Rotation& r) {
  const SimTK::Quaternion q = r.convertRotationToQuaternion();
  return Eigen::Quaterniond(q[0], q[1], q[2], q[3]);
}

Eigen::Vector3d toEigen(const SimTK::Vec3& v) { return Eigen::Vector3d(v[0], v[1], v[2]); }

}  // namespace

bool isValidWristPose(const TrackerJoint& pose) {
  if (!pose.valid || !pose.positionM.allFinite() || !pose.orientation.coeffs().allFinite()) return false;
  // A quaternion near zero length has no direction to normalise, so it counts as unusable even
  // when finite.
  return pose.orientation.squaredNorm() > ac::kMinQuaternionNormSquared;
}

Eigen::Vector3d shoulderOffsetM(double sign) {
  return Eigen::Vector3d(ac::kShoulderOffsetXM, sign * ac::kShoulderOffsetYM, ac::kShoulderOffsetZM);
}

// The elbow lies one forearm length back from the wrist along the tracker's Y axis. With no
// rotation, a 0.25 m forearm and the wrist at y = 0.5, the left elbow is at y = 0.25 and the right
// one at y = 0.75, before the shoulder offset is taken off.
LiveTargets live_targets_for(const TrackerJoint& pose, double sign, double forearmM) {
  const Eigen::Quaterniond q = safeNormalized(pose.orientation);
  const Eigen::Vector3d s = shoulderOffsetM(sign);
  const Eigen::Vector3d elbow = pose.positionM - q * Eigen::Vector3d(0, sign * forearmM, 0) - s;
  const Eigen::Vector3d wrist = pose.positionM - s;
  LiveTargets t;
  t.elbowMarkerM = SimTK::Vec3(elbow.x(), elbow.y(), elbow.z());
  t.wristMarkerM = SimTK::Vec3(wrist.x(), wrist.y(), wrist.z());
  t.forearm = SimTK::Rotation(SimTK::Quaternion(q.w(), q.x(), q.y(), q.z()));
  return t;
}

ArmInverseKinematics::ArmInverseKinematics(ArmPriorWeights weights) : impl_(std::make_unique<Impl>(weights)) {
  for (int side = 0; side < 2; ++side) {
    for (int k = 0; k < 3; ++k) outputs_[side][k].bodyJointIndex = kOutputJoints[side][k];
  }
}

ArmInverseKinematics::~ArmInverseKinematics() = default;

void ArmInverseKinematics::update(const TrackerJoint& left, const TrackerJoint& right, std::uint32_t timeMs) {
  // Until a first result exists both wrists must be flagged valid; after that one arm, or both,
  // may drop out and the solve still runs.
  if (!hasResult_ && (!left.valid || !right.valid)) return;
  try {
    impl_->solve(left, right, timeMs, outputs_);
    hasResult_ = true;
  } catch (...) {
    // The outputs keep their last solved values; the next frame tries again.
  }
}

// outputs_ is left alone, so the last poses stay in it until the next successful solve.
void ArmInverseKinematics::reset() {
  impl_->reset();
  hasResult_ = false;
}

ArmInverseKinematics::Impl::Impl(ArmPriorWeights w) : weights(w) {
  const ArmPriorTable& table = armPriorTable();
  for (int side = 0; side < 2; ++side) {
    upperArmM[side] = table.upperArmM[side];
    forearmM[side] = table.forearmM[side];
  }
}

ArmInverseKinematics::Impl::~Impl() { reset(); }

// The solver goes before the model it refers to. Segment lengths and weights survive, so
// initialize() can rebuild from them.
void ArmInverseKinematics::Impl::reset() {
  solver.reset();
  markers.reset();
  orientations.reset();
  state = SimTK::State();
  arms = {};
  model.reset();
  assembled = false;
  hasLastTime = false;
  for (auto& e : estimators) e.reset();
}

void ArmInverseKinematics::Impl::initialize(const TrackerJoint& left, const TrackerJoint& right) {
  useOneBlasThread();
  reset();
  // No gravity: the model has no force subsystem at all.
  model = std::make_unique<ArmModel>(ac::kModelName);
  // Segments are built at the prior's lengths directly.
  arms[0] = build_arm(*model, "left", kSides[0], upperArmM[0], forearmM[0]);
  arms[1] = build_arm(*model, "right", kSides[1], upperArmM[1], forearmM[1]);
  markers = std::make_shared<LiveMarkersReference>(
      std::vector<std::string>{"left_tracker_axis_elbow_marker", "left_wrist_marker",
                               "right_tracker_axis_elbow_marker", "right_wrist_marker"},
      std::vector<double>{ac::kElbowMarkerWeight, ac::kWristMarkerWeight, ac::kElbowMarkerWeight,
                          ac::kWristMarkerWeight});
  orientations = std::make_shared<LiveOrientationsReference>(
      std::vector<std::string>{"left_forearm", "right_forearm"},
      std::vector<double>{ac::kForearmOrientationWeight, ac::kForearmOrientationWeight});
  targets = {};
  // Needs the two reference objects created above, since it writes into their values. The caller
  // has checked both wrists, so no side is left with an empty target.
  update_live_targets(left, right);
  // Topology is realised after the bodies are added and before the default state is taken from the
  // system.
  model->system.realizeTopology();
  state = model->system.getDefaultState();
  solver = std::make_unique<ArmIKSolver>(*model, markers, orientations, ac::kOrientationConditionWeight,
                                         [this](SimTK::Assembler& assembler) {
                                           // Runs at each assemble(), not here, and reaches arms
                                           // and estimators through this, so they must outlive the
                                           // solver.
                                           attach_arm_prior(assembler, arms[0], arms[1], estimators[0],
                                                            estimators[1], weights);
                                         });
  solver->setAccuracy(ac::kAccuracy);
}

void ArmInverseKinematics::Impl::update_live_targets(const TrackerJoint& left, const TrackerJoint& right) {
  const TrackerJoint* poses[2] = {&left, &right};
  for (int side = 0; side < 2; ++side) {
    // A side without a usable pose keeps its previous target, which holds that arm near where it
    // was last seen.
    if (isValidWristPose(*poses[side])) targets[side] = live_targets_for(*poses[side], kSides[side], forearmM[side]);
  }
  // The order must match the names given to the references in initialize().
  markers->values() = {targets[0].elbowMarkerM, targets[0].wristMarkerM, targets[1].elbowMarkerM,
                       targets[1].wristMarkerM};
  orientations->values() = {targets[0].forearm, targets[1].forearm};
}

// Seeds the first fit by splitting the wrist rotation into a turn about Z for the elbow and one
// about Y for the forearm, with the upper arm unrotated. A wrist turned -30 degrees about Z gives
// an elbow angle of -30 degrees on the left, if the limit allows it, but is clamped to 0 on the
// right, whose elbow bends the positive way.
void ArmInverseKinematics::Impl::set_initial_coordinates(const ArmRecord& arm, SimTK::State& s,
                                                         const TrackerJoint& wrist) const {
  const Eigen::Matrix3d r = safeNormalized(wrist.orientation).toRotationMatrix();
  const double elbowLo = arm.sign > 0 ? -ac::kElbowFlexionMaxRad : 0.0;
  const double elbowHi = arm.sign > 0 ? 0.0 : ac::kElbowFlexionMaxRad;
  // Handles are cheap copies that refer to the same mobilizers.
  SimTK::MobilizedBody::Ball upperArm = arm.upperArm;
  SimTK::MobilizedBody::Pin ulna = arm.ulna, forearm = arm.forearm;
  upperArm.setQToFitRotation(s, SimTK::Rotation());
  ulna.setAngle(s, std::clamp(std::atan2(-r(0, 1), r(1, 1)), elbowLo, elbowHi));
  forearm.setAngle(s, std::clamp(arm.sign * std::atan2(-r(2, 0), r(2, 2)), -ac::kForearmRotationMaxRad,
                                     ac::kForearmRotationMaxRad));
}

void ArmInverseKinematics::Impl::solve(const TrackerJoint& left, const TrackerJoint& right, std::uint32_t timeMs,
                                       std::array<ArmOutput, 2>& outputs) {
  const TrackerJoint* poses[2] = {&left, &right};
  bool valid[2];
  for (int side = 0; side < 2; ++side) {
    valid[side] = isValidWristPose(*poses[side]);
    // Thrown before anything is changed, so a bad frame leaves the time, estimators and state as
    // they were.
    if (poses[side]->valid && !valid[side]) throw std::runtime_error(ac::kNonFiniteMessage);
  }

  double dtS = ac::kFirstDtS;
  if (hasLastTime) {
    // Signed, so a time stamp that wrapped past 2^32 ms still counts as later.
    const std::int32_t dMs = static_cast<std::int32_t>(timeMs - lastTimeMs);
    if (dMs < 0) {
      for (auto& e : estimators) e.reset();
      hasLastTime = false;
    } else if (dMs > 0) {
      dtS = dMs / 1000.0;
    }
  }

  if (!model) {
    if (!valid[0] || !valid[1]) throw std::runtime_error(ac::kNeedsTwoWristsMessage);
    try {
      initialize(left, right);
    } catch (...) {
      // A half-built model would pass the check above on the next frame and never be completed.
      reset();
      throw;
    }
  } else {
    update_live_targets(left, right);
  }

  // Prediction comes before the fit and the update after it, from the fitted arm; a side without a
  // pose gets only the prediction.
  for (int side = 0; side < 2; ++side) estimators[side].predict(dtS, valid[side]);

  // Copied before the time advances, so a failed fit gives back both the old coordinates and the
  // old time.
  const SimTK::State saved = state;
  state.setTime(state.getTime() + dtS);
  try {
    if (assembled) {
      solver->track(state);
    } else {
      // A side without a usable pose keeps its coordinates rather than seeding from noise.
      for (int side = 0; side < 2; ++side) {
        if (valid[side]) set_initial_coordinates(arms[side], state, *poses[side]);
      }
      solver->assemble(state);
      assembled = true;
    }
  } catch (...) {
    state = saved;
    assembled = false;
    for (auto& e : estimators) e.reset();
    throw;
  }
  // The body positions and rotations read below need the state realised to this stage.
  model->system.realize(state, SimTK::Stage::Position);

  for (int side = 0; side < 2; ++side) {
    const ArmRecord& arm = arms[side];
    const Eigen::Vector3d s = shoulderOffsetM(arm.sign);
    ArmOutput& out = outputs[side];
    out[0].positionM = toEigen(arm.upperArm.getBodyOriginLocation(state)) + s;
    out[0].orientation = toEigen(arm.upperArm.getBodyRotation(state));
    out[1].positionM = toEigen(arm.ulna.getBodyOriginLocation(state)) + s;
    out[1].orientation = toEigen(arm.ulna.getBodyRotation(state));
    out[2].positionM =
        toEigen(arm.forearm.findStationLocationInGround(state, SimTK::Vec3(0, arm.sign * forearmM[side], 0))) + s;
    // The wrist takes the tracker's own orientation rather than the fitted one; without a usable
    // pose it keeps the last one while its position still follows the model.
    if (valid[side]) out[2].orientation = safeNormalized(poses[side]->orientation);
  }
  for (int side = 0; side < 2; ++side) {
    if (valid[side]) estimators[side].update(arm_state(arms[side].upperArm, arms[side].forearm, state, kSides[side]));
  }
  // Not reached by a frame that threw, so lastTimeMs stays that of the last solved frame.
  lastTimeMs = timeMs;
  hasLastTime = true;
}

}  // namespace kst::mocap::pico

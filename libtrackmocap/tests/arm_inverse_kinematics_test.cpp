/*
 * Checks the two-arm solver from its parts up to whole runs: model geometry, prior table and cost,
 * the estimator's time steps, then updates through ArmInverseKinematics. The wrist poses come from
 * reachingArm, which also gives the true elbow, so solved joints can be measured against it.
 * Arrays hold the left arm at 0 and the right at 1, while the model functions take the side as 1
 * and -1. Tests go through impl() for state that the outputs do not show. There solve() throws on
 * bad input, where update() swallows the failure and keeps the last outputs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <Eigen/Eigenvalues>

#include "arm_inverse_kinematics.h"
#include "support/synthetic_arm.h"

namespace kst::mocap::pico {
namespace {

using testing::reachingArm;

TEST(ArmModel, TwoMirroredArmsOnOneGround) {
  ArmModel model("m");
  const ArmRecord left = build_arm(model, "left", 1, 0.24, 0.29);
  const ArmRecord right = build_arm(model, "right", -1, 0.24, 0.29);
  // Simbody needs the topology realized before the default state below can be read.
  model.system.realizeTopology();
  EXPECT_EQ(model.matter.getNumBodies(), 7);  // ground included
  // Each arm has three mobilities in the ball shoulder and one in each of its two pins, ten in
  // all.
  EXPECT_EQ(model.matter.getNumMobilities(), 2 * (3 + 1 + 1));
  EXPECT_EQ(model.bodyNames, (std::vector<std::string>{"left_upper_arm", "left_ulna", "left_forearm",
                                                      "right_upper_arm", "right_ulna", "right_forearm"}));
  // Two markers per arm, elbow before wrist and left before right, so index 1 is the left wrist
  // and 3 the right wrist used below.
  ASSERT_EQ(model.markers.size(), 4u);
  EXPECT_EQ(model.markers[0].name, "left_tracker_axis_elbow_marker");
  EXPECT_EQ(model.markers[3].name, "right_wrist_marker");
  EXPECT_EQ(model.orientationSensors[1].name, "right_forearm");
  ASSERT_EQ(model.clamped.size(), 4u);
  // The limit is 150 degrees in radians. It is the left arm's minimum and the right arm's maximum
  // because the joint signs are mirrored.
  EXPECT_EQ(model.clamped[0].minRad, -2.6179939);
  EXPECT_EQ(model.clamped[2].maxRad, 2.6179939);

  // Mirror coordinates: the shoulder turned by M R M, elbow and twist negated.
  SimTK::State s = model.system.getDefaultState();
  const SimTK::Rotation shoulder(SimTK::BodyRotationSequence, 0.3, SimTK::XAxis, -0.5, SimTK::YAxis, 0.7,
                                 SimTK::ZAxis);
  // M flips y, which reverses turns about x and z but leaves a turn about y as it is, hence the
  // unchanged -0.5.
  const SimTK::Rotation mirrored(SimTK::BodyRotationSequence, -0.3, SimTK::XAxis, -0.5, SimTK::YAxis, -0.7,
                                 SimTK::ZAxis);
  SimTK::MobilizedBody::Ball(left.upperArm).setQToFitRotation(s, shoulder);
  SimTK::MobilizedBody::Ball(right.upperArm).setQToFitRotation(s, mirrored);
  SimTK::MobilizedBody::Pin(left.ulna).setAngle(s, -0.8);
  SimTK::MobilizedBody::Pin(right.ulna).setAngle(s, 0.8);
  SimTK::MobilizedBody::Pin(left.forearm).setAngle(s, 0.4);
  SimTK::MobilizedBody::Pin(right.forearm).setAngle(s, -0.4);
  // Station locations can be asked for only once the state is realized to Position.
  model.system.realize(s, SimTK::Stage::Position);
  const SimTK::Vec3 lw = left.forearm.findStationLocationInGround(s, model.markers[1].stationM);
  const SimTK::Vec3 rw = right.forearm.findStationLocationInGround(s, model.markers[3].stationM);
  EXPECT_NEAR((lw - SimTK::Vec3(rw[0], -rw[1], rw[2])).norm(), 0.0, 1e-12);
  // The side sign takes the mirroring out, so both arms give the same state vector and one prior
  // can serve both.
  const ArmState l = arm_state(left.upperArm, left.forearm, s, 1);
  const ArmState r = arm_state(right.upperArm, right.forearm, s, -1);
  for (int i = 0; i < kArmStateSize; ++i) EXPECT_NEAR(l[i], r[i], 1e-12) << i;
  EXPECT_NEAR(gmm_cost(l), gmm_cost(r), 1e-12);
}

TEST(ArmModel, BuiltAtThePriorLengths) {
  ArmInverseKinematics ik;
  const TrackerJoint l = reachingArm(0, 0).wrist, r = reachingArm(1, 0).wrist;
  ik.impl().initialize(l, r);
  ArmModel& model = *ik.impl().model;
  SimTK::State zero = model.system.getDefaultState();
  model.system.realize(zero, SimTK::Stage::Position);
  const SimTK::Vec3 w = ik.impl().arms[0].forearm.findStationLocationInGround(zero, model.markers[1].stationM);
  // At zero joint angles the arm is stretched along +y from the ground origin, so the wrist lies
  // at the sum of both lengths, about 0.538 m. The tolerance allows for lengths written to nine
  // decimals.
  EXPECT_NEAR((w - SimTK::Vec3(0, 0.239969296 + 0.298030149, 0)).norm(), 0.0, 1e-8);
  EXPECT_EQ(model.name, "brenvik_bilateral_arm_ik");
}

TEST(ArmModel, ElbowTargetLiesOneForearmBehindTheWrist) {
  const double lf = armPriorTable().forearmM[0];
  // A wrist placed exactly on the shoulder offset shows that targets are measured from the
  // shoulder: the wrist target becomes zero and the elbow target is the forearm length back along
  // y.
  TrackerJoint wrist{shoulderOffsetM(1), Eigen::Quaterniond::Identity(), true};
  const LiveTargets t = live_targets_for(wrist, 1, lf);
  EXPECT_NEAR((t.elbowMarkerM - SimTK::Vec3(0, -lf, 0)).norm(), 0.0, 1e-12);
  EXPECT_NEAR(t.wristMarkerM.norm(), 0.0, 1e-12);
}

TEST(ArmPrior, PrecisionsAreSymmetricPositiveDefiniteAndLengthsAsGiven) {
  const ArmPriorTable& t = armPriorTable();
  for (int k = 0; k < kPriorComponents; ++k) {
    // Each component's precision is 144 doubles stored row by row, so component k starts at 144 *
    // k.
    Eigen::Map<const Eigen::Matrix<double, 12, 12, Eigen::RowMajor>> p(t.precisions + 144 * k);
    // Symmetry needs its own check, since the eigenvalue solver below reads just one triangle of
    // the matrix and would not notice a difference.
    EXPECT_LT((p - p.transpose()).cwiseAbs().maxCoeff(), 1e-12) << k;
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 12, 12>> eig(p);
    EXPECT_GT(eig.eigenvalues().minCoeff(), 0.0) << k;
  }
  EXPECT_EQ(kArmPriorTable[kArmPriorTableSize - 1], 12.0);
  EXPECT_DOUBLE_EQ(t.upperArmM[0], 0.23996929591945498);
  EXPECT_DOUBLE_EQ(t.forearmM[1], 0.29084852606673062);
  EXPECT_DOUBLE_EQ(t.smoothness[0], 404.79051456813954);
  EXPECT_DOUBLE_EQ(t.smoothness[11], 983.75607631650576);
}

TEST(ArmPrior, MixtureAtAComponentMeanIsNearItsConstant) {
  const ArmPriorTable& t = armPriorTable();
  // The component with the largest constant dominates at its own mean.
  const int k = int(std::max_element(t.logConstants, t.logConstants + kPriorComponents) - t.logConstants);
  ArmState mu;
  std::copy(t.means + 12 * k, t.means + 12 * k + 12, mu.begin());
  // At its own mean the component gives its full constant and the others can only add likelihood.
  // The cost may therefore fall a little below -constant / 12 but not rise above it.
  EXPECT_LE(gmm_cost(mu), -t.logConstants[k] / 12 + 1e-12);
  EXPECT_NEAR(gmm_cost(mu), -t.logConstants[k] / 12, 0.1);
  ArmState far;
  far.fill(5.0);
  EXPECT_TRUE(std::isfinite(gmm_cost(far)));  // no underflow to log(0)
  EXPECT_GT(gmm_cost(far), gmm_cost(mu));
}

TEST(ArmPrior, EstimatorPredictsOnlyWithinItsTimeSteps) {
  // The cases bracket the range of steps: 50 ms still predicts, 60 ms and 0.9 ms do not. An
  // invalid wrist or a NaN step turns prediction off as well.
  struct Case {
    const char* name;
    double dtS;
    bool valid;
    bool predicts;
  } const kCases[] = {{"90 Hz", 1.0 / 90, true, true},      {"50 ms", 0.05, true, true},
                      {"60 ms", 0.06, true, false},        {"under 1 ms", 0.0009, true, false},
                      {"invalid wrist", 1.0 / 90, false, false}, {"NaN", std::nan(""), true, false}};
  for (const Case& c : kCases) {
    // A new estimator per case keeps one case's history out of the next. Moving x[0] from 0 to 0.1
    // in 10 ms gives a velocity of 10 per second, so the 50 ms case expects 0.1 + 0.05 * 10 = 0.6.
    ArmStateEstimator e;
    ArmState x{};
    e.predict(0.01, true);
    e.update(x);
    x[0] = 0.1;
    e.predict(0.01, true);
    e.update(x);
    e.predict(c.dtS, c.valid);
    EXPECT_EQ(e.predictionValid(), c.predicts) << c.name;
    if (c.predicts) {
      EXPECT_NEAR(e.predicted()[0], 0.1 + c.dtS * 10.0, 1e-12) << c.name;
    }
    // The cost is zero at the predicted state. Without a prediction there is nothing to compare
    // with, so x costs zero too.
    ArmState same = c.predicts ? e.predicted() : x;
    EXPECT_EQ(smoothness_cost(e, same), 0.0) << c.name;
    if (c.predicts) {
      same[3] += 0.01;
      EXPECT_GT(smoothness_cost(e, same), 0.0) << c.name;
    }
  }
}

TEST(ArmPrior, NoConditionWithBothWeightsZero) {
  ArmModel model("m");
  const ArmRecord left = build_arm(model, "left", 1, 0.24, 0.29);
  const ArmRecord right = build_arm(model, "right", -1, 0.24, 0.29);
  model.system.realizeTopology();
  SimTK::Assembler assembler(model.system);
  ArmStateEstimator e;
  // The result tells whether a condition was attached. A negative weight counts as off, like zero,
  // and one positive weight is enough.
  EXPECT_FALSE(attach_arm_prior(assembler, left, right, e, e, {0.0, 0.0}));
  EXPECT_FALSE(attach_arm_prior(assembler, left, right, e, e, {-1.0, 0.0}));
  EXPECT_TRUE(attach_arm_prior(assembler, left, right, e, e, {0.0, 0.002}));
}

double distance(const Eigen::Vector3d& a, const Eigen::Vector3d& b) { return (a - b).norm(); }

TEST(ArmInverseKinematics, TracksAReachingMotionOnBothArms) {
  ArmInverseKinematics ik;
  std::vector<double> elbowErrorsM;
  double worstWristM = 0.0, sumWristM = 0.0;
  std::uint32_t t = 100000;
  // Twenty seconds at 90 Hz. The clock counts whole milliseconds, so it steps by 11 while the
  // motion itself moves on by 1/90 s.
  for (int frame = 0; frame < 90 * 20; ++frame, t += 11) {
    const double tS = frame / 90.0;
    const testing::ArmPose left = reachingArm(0, tS), right = reachingArm(1, tS);
    ik.update(left.wrist, right.wrist, t);
    ASSERT_TRUE(ik.hasResult()) << frame;
    // A result alone could be left over from an earlier frame, so the assembled flag is checked on
    // each frame too.
    ASSERT_TRUE(ik.impl().assembled) << frame;
    const testing::ArmPose* truth[2] = {&left, &right};
    const ArmOutput* out[2] = {&ik.leftOutput(), &ik.rightOutput()};
    for (int side = 0; side < 2; ++side) {
      // Output entries run shoulder, elbow, wrist.
      const double wristM = distance((*out[side])[2].positionM, truth[side]->wrist.positionM);
      worstWristM = std::max(worstWristM, wristM);
      sumWristM += wristM;
      elbowErrorsM.push_back(distance((*out[side])[1].positionM, truth[side]->elbowM));
      EXPECT_NEAR(distance((*out[side])[0].positionM, shoulderOffsetM(side == 0 ? 1 : -1)), 0.0, 1e-12);
    }
  }
  // One elbow error is stored per side and frame, 3600 in all, so this size also serves as the
  // divisor of the wrist sum. Only the median at index 1800 is needed, which nth_element puts in
  // place without a full sort.
  std::nth_element(elbowErrorsM.begin(), elbowErrorsM.begin() + elbowErrorsM.size() / 2, elbowErrorsM.end());
  // The prior pulls a little against the wrist marker's weight of 1.
  EXPECT_LT(sumWristM / elbowErrorsM.size(), 0.001);
  EXPECT_LT(worstWristM, 0.003);
  // update() is given wrists and no elbow measurement, so the elbow's bound is wider than the
  // wrist's.
  EXPECT_LT(elbowErrorsM[elbowErrorsM.size() / 2], 0.010);
  EXPECT_EQ(ik.leftOutput()[1].bodyJointIndex, 8);
  EXPECT_EQ(ik.rightOutput()[2].bodyJointIndex, 38);
}

// Starts each test from a running solver: three good frames, 11 ms apart, give it outputs and
// motion history. Afterwards t holds the time of the last frame, 5033, so tests can step on from
// it.
class ArmSolveFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) ik.update(reachingArm(0, i / 90.0).wrist, reachingArm(1, i / 90.0).wrist, t += 11);
    ASSERT_TRUE(ik.hasResult());
  }
  ArmInverseKinematics ik;
  std::uint32_t t = 5000;
};

TEST_F(ArmSolveFailures, InvalidPosesAreSwallowedAndKeepTheOutputs) {
  // The first two cases are non-finite. The third is finite with a norm of 1e-7, too short to give
  // a dependable direction, so checking for finite numbers alone would let it through.
  struct Case {
    const char* name;
    void (*spoil)(TrackerJoint&);
  } const kCases[] = {
      {"NaN position", [](TrackerJoint& p) { p.positionM.x() = std::nan(""); }},
      {"infinite quaternion", [](TrackerJoint& p) { p.orientation.w() = INFINITY; }},
      {"near-zero quaternion", [](TrackerJoint& p) { p.orientation = Eigen::Quaterniond(1e-7, 0, 0, 0); }},
  };
  for (const Case& c : kCases) {
    // Taken as a copy, so that it still holds the old values after update() has run.
    const ArmOutput before = ik.leftOutput();
    TrackerJoint left = reachingArm(0, 0.5).wrist;
    c.spoil(left);
    EXPECT_FALSE(isValidWristPose(left)) << c.name;
    std::array<ArmOutput, 2> scratch;
    // solve() writes to a scratch array here, which leaves the published outputs for the update()
    // check that follows.
    EXPECT_THROW(ik.impl().solve(left, reachingArm(1, 0.5).wrist, t, scratch), std::runtime_error) << c.name;
    ik.update(left, reachingArm(1, 0.5).wrist, t += 11);
    // Compared exactly, because a failed frame must leave the old output as it was rather than
    // compute a close one.
    EXPECT_EQ(ik.leftOutput()[1].positionM, before[1].positionM) << c.name;
    EXPECT_TRUE(ik.hasResult()) << c.name;
  }
}

TEST_F(ArmSolveFailures, TimeStepsDriveTheEstimators) {
  auto& impl = ik.impl();
  ik.update(reachingArm(0, 0.1).wrist, reachingArm(1, 0.1).wrist, t += 11);
  EXPECT_TRUE(impl.estimators[0].predictionValid());
  EXPECT_NEAR(impl.estimators[0].dtS(), 0.011, 1e-12);
  // A gap of 60 ms is too long to extrapolate over, so the velocity is dropped along with the
  // prediction.
  ik.update(reachingArm(0, 0.2).wrist, reachingArm(1, 0.2).wrist, t += 60);
  EXPECT_FALSE(impl.estimators[0].predictionValid());  // smoothness off this frame
  EXPECT_FALSE(impl.estimators[0].hasVelocity());
  ik.update(reachingArm(0, 0.21).wrist, reachingArm(1, 0.21).wrist, t);  // same time: 1/90 s
  EXPECT_NEAR(impl.estimators[0].dtS(), 1.0 / 90, 1e-12);
  // A clock that runs backwards is accepted as the new time base, which is why lastTimeMs follows
  // it down.
  ik.update(reachingArm(0, 0.22).wrist, reachingArm(1, 0.22).wrist, t - 30);  // earlier: reset
  EXPECT_FALSE(impl.estimators[1].hasVelocity());
  EXPECT_EQ(impl.lastTimeMs, t - 30);
  // One wrist lost: the solve runs, the right side keeps its wrist orientation.
  const Eigen::Quaterniond rightWrist = ik.rightOutput()[2].orientation;
  // Only the flag is cleared and the pose stays finite, unlike the spoiled poses that make solve()
  // throw.
  TrackerJoint lost = reachingArm(1, 0.3).wrist;
  lost.valid = false;
  ik.update(reachingArm(0, 0.3).wrist, lost, t);
  EXPECT_EQ(ik.rightOutput()[2].orientation.coeffs(), rightWrist.coeffs());
  EXPECT_FALSE(impl.estimators[1].predictionValid());
}

TEST(ArmInverseKinematics, StartsOnlyWithTwoValidWristsAndResetsToNothing) {
  ArmInverseKinematics ik;
  TrackerJoint invalid = reachingArm(1, 0).wrist;
  invalid.valid = false;
  ik.update(reachingArm(0, 0).wrist, invalid, 10);
  EXPECT_FALSE(ik.hasResult());
  std::array<ArmOutput, 2> out;
  // Caught by hand because the message matters: the two failures share an exception type and
  // differ only in their text. FAIL() is reached only when solve() returns normally.
  try {
    ik.impl().solve(reachingArm(0, 0).wrist, invalid, 10, out);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "OpenSim arm IK requires two valid wrist trackers for initialization");
  }
  // This wrist keeps its valid flag, so it is the NaN that is reported, not a missing tracker.
  TrackerJoint nan = reachingArm(1, 0).wrist;
  nan.positionM.y() = std::nan("");
  try {
    ik.impl().solve(reachingArm(0, 0).wrist, nan, 10, out);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "OpenSim arm IK received a non-finite pose");
  }
  // Failed starts leave the object usable, and the same time stamp can be given again.
  ik.update(reachingArm(0, 0).wrist, reachingArm(1, 0).wrist, 10);
  EXPECT_TRUE(ik.hasResult());
  ik.reset();
  EXPECT_FALSE(ik.hasResult());
  // A reset drops the model itself, not just the result flag.
  EXPECT_EQ(ik.impl().model, nullptr);
  EXPECT_FALSE(ik.impl().assembled);
}

}  // namespace
}  // namespace kst::mocap::pico

#pragma once

// Forward model of the solver's arm chain (ball shoulder, elbow about z, forearm twist
// about the arm's axis) driving a reaching motion; gives the wrist pose the tracker
// would report and the true elbow, both in the chest frame.
#include <cmath>

#include <Eigen/Geometry>

#include "arm_inverse_kinematics.h"

namespace kst::mocap::testing {

struct ArmPose {
  pico::TrackerJoint wrist;
  Eigen::Vector3d elbowM;
};

inline ArmPose syntheticArm(double sign, double upperArmM, double forearmM, const Eigen::Quaterniond& shoulder,
                            double elbowRad, double twistRad) {
  const Eigen::Vector3d s = pico::shoulderOffsetM(sign);
  const Eigen::Quaterniond forearm = shoulder * Eigen::AngleAxisd(elbowRad, Eigen::Vector3d::UnitZ()) *
                                     Eigen::AngleAxisd(sign * twistRad, Eigen::Vector3d::UnitY());
  ArmPose p;
  p.elbowM = s + shoulder * Eigen::Vector3d(0, sign * upperArmM, 0);
  p.wrist.positionM = p.elbowM + forearm * Eigen::Vector3d(0, sign * forearmM, 0);
  p.wrist.orientation = forearm;
  p.wrist.valid = true;
  return p;
}

// Reaching forward and across, elbow bent 35°-115°, at time tS; side 0 left, 1 right.
inline ArmPose reachingArm(int side, double tS) {
  const double sign = side == 0 ? 1.0 : -1.0;
  const auto& table = pico::armPriorTable();
  const double phase = side * 0.7;
  const double swing = 0.9 * std::sin(0.9 * tS + phase);      // forward/back about z
  const double lift = -0.6 + 0.4 * std::sin(0.53 * tS + phase);  // down/up about x
  const double roll = 0.3 * std::sin(0.31 * tS);
  const Eigen::Quaterniond shoulder = Eigen::AngleAxisd(sign * swing, Eigen::Vector3d::UnitZ()) *
                                      Eigen::AngleAxisd(sign * lift, Eigen::Vector3d::UnitX()) *
                                      Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitY());
  const double elbow = -sign * (1.3 + 0.7 * std::sin(1.1 * tS + phase));
  const double twist = 0.6 * std::sin(0.8 * tS + phase);
  return syntheticArm(sign, table.upperArmM[side], table.forearmM[side], shoulder, elbow, twist);
}

}  // namespace kst::mocap::testing

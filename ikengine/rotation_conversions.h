#pragma once

// Rotation conversions and finger names used throughout the hand IK library. Quaternions are
// (w, x, y, z); matrices act on column vectors.

#include "ikengine/export.h"
#include "kinematics/transform.h"

#include <Eigen/Core>

#include <array>
#include <string>

namespace tv_ik {

constexpr int kFingerCount = 5;
constexpr std::array<const char*, kFingerCount> kFingerNames{"thumb", "index", "middle", "ring", "little"};
constexpr double kPi = 3.141592653589793;
constexpr double kDegToRad = kPi / 180.0;
constexpr double kMinQuatNorm = 1e-12;

// Quaternion of a rotation matrix; normalised when its norm exceeds 1e-12, sign as it falls.
TV_IK_API Eigen::Vector4d R_to_quat_wxyz(const Eigen::Matrix3d& R);

// Rotation of q after normalisation; the identity when |q| < 1e-12.
TV_IK_API Eigen::Matrix3d quat_wxyz_to_R(const Eigen::Vector4d& q);

// 0..4 for "thumb" .. "little"; throws std::runtime_error "unknown finger <name>" otherwise.
TV_IK_API int finger_index(const std::string& name);

// Pose from roll, pitch, yaw in degrees (R = Rz(yaw) Ry(pitch) Rx(roll)) and a translation in metres.
kin::Transform pose_from_rpy_deg(const Eigen::Vector3d& rpyDeg, const Eigen::Vector3d& translationM);

} // namespace tv_ik

#pragma once

// The coil rotation stage: for the index, middle, ring and little fingers, the resting attitude
// of each finger's coil from the open-hand take, and the flexion axis from the repeated-fist
// take's angular rates, checked against the axis of the coils' attitude changes.

#include "frontend/calib_session.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <string>

namespace tv_calib {

struct CoilRotResult {
    Eigen::Matrix<double, 5, 3> rpy_deg = Eigen::Matrix<double, 5, 3>::Zero(); // in finger_frame
    Eigen::Matrix<double, 5, 3> flex_axis = Eigen::Matrix<double, 5, 3>::Zero(); // tilt frame, unit
    std::array<std::int32_t, 5> n_above_omega{};
    std::array<double, 5> pose_axis_err_deg{};
    std::array<bool, 5> pose_axis_failed{};
    std::array<Eigen::Matrix3d, 5> finger_frame{Eigen::Matrix3d::Identity(), Eigen::Matrix3d::Identity(),
                                                Eigen::Matrix3d::Identity(), Eigen::Matrix3d::Identity(),
                                                Eigen::Matrix3d::Identity()};
};

// `R_coil`: 9 values row by row (coil body hardware axes to the hand model's coil frame), or
// null to take it from the axis-map source `axmap_json_path`. On a failure after the per-finger
// work has begun, *out holds the fingers finished before the failing one.
bool run_coil_rot(const calibengine::CalibSession& open_static, const calibengine::CalibSession& repeated_fist,
                  const Eigen::Matrix3d& R_tilt, const Eigen::Matrix<double, 5, 3>& gyro_bias_dps,
                  const std::string& hand, CoilRotResult* out, std::string* err, double omega_thresh_dps,
                  double motion_window_s, std::int32_t min_active_frames, bool strict_pose_axis, const double* R_coil,
                  const std::string& axmap_json_path);

// Rotation of q after normalisation; the identity when |q| < 1e-12.
Eigen::Matrix3d quat_wxyz_to_R(const Eigen::Vector4d& q_wxyz);
Eigen::Matrix3d quat_xyzw_to_R(const Eigen::Vector4d& q_xyzw);

} // namespace tv_calib

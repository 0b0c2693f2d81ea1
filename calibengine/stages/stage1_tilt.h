#pragma once

// Stage 1 of the staged solve (run_stage1, declared with the records): the transmitter's tilt
// on the glove from its own attitude and the fingers' curl between open hand and fist, and
// the finger receivers' gyroscope bias while the open hand is still.

#include "frontend/staged_calib.h"
#include "frontend/static_window.h"

#include <Eigen/Core>

namespace tv_calib {

// The take's steadiest window with the configuration's [static] duration and spread limit,
// or 1.5 s and 1e-6 m^2 without a configuration (both static stages).
bool static_window_of(const calibengine::CalibSession& session, const CalibIkConfig* config, StaticWindowResult* out,
                      std::string* error);

// Roll a, pitch b, yaw c (degrees) of the attitude quaternion given as x, y, z, w.
Eigen::Vector3d ahrs_e1_rfu_abc_deg(const Eigen::Vector4d& q_xyzw);
// rpy_deg_to_R(-a, 0, b).
Eigen::Matrix3d R_tilt_from_ahrs_ab_deg(double a_deg, double b_deg);

} // namespace tv_calib

#pragma once

// Stage 2 of the staged solve (run_stage2, declared with the records): where the transmitter
// sits relative to the hand model (the base translation, metres) and, when the seed has
// knuckles, their spread across the palm from the width of the fist.

#include "frontend/staged_calib.h"
#include "stages/calib_model.h"

#include <Eigen/Core>

#include <string>

namespace tv_calib {

using FourFingerRows = Eigen::Matrix<double, 4, 3>; // index, middle, ring, little

// Mean offset from the rotated (and, for a left hand, mirrored) coil rows to the model's rows
// over open hand and fist; x reported in the hand's own frame. With check_range a t_z outside
// 50-90 mm throws its text.
Eigen::Vector3d estimate_base_t_geometric(const Eigen::Matrix3d& R, const FingerTriples& P_open,
                                          const FingerTriples& P_fist, const FourFingerRows& M_open,
                                          const FourFingerRows& M_fist, const std::string& hand, bool check_range);
// The geometric estimate after fitting the open and fist poses by IK; t0 on any failure.
Eigen::Vector3d retarget_t_ik(const std::string& urdf_path, const SeedCalib& seed, const Eigen::Matrix3d& R,
                              const Eigen::Vector3d& t0, const FingerTriples& P_open, const FingerTriples& P_fist,
                              const Eigen::Matrix<double, 5, 4>& Q_open, const Eigen::Matrix<double, 5, 4>& Q_fist,
                              const CalibIkConfig& config, Model& model, Data& data);
// The fixed fist pose (radians, the model's configuration order); throws for a hand other
// than left or right (any case).
Eigen::VectorXd load_q_fist_mean(const std::string& hand);
// Coil quaternions (w, x, y, z) of one frame; zeros for a frame the take does not hold.
Eigen::Matrix<double, 5, 4> quat_at_frame(const calibengine::CalibSession& session, int frame);

} // namespace tv_calib

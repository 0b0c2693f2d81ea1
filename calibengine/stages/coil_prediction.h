#pragma once

// Where the calibration model puts the coils, two geometric probes of the model, and the
// scores that compare keyframe solutions with observations (metres, radians).

#include "stages/calib_model.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace tv_calib {

using CoilPositions = Eigen::Matrix<double, kFingerCount, 3>;
using CoilQuats = Eigen::Matrix<double, kFingerCount, 4>;

// Coils on given distal-link placements; all inputs in one unit, the result in t's.
CoilPositions predict_coil_model_world(const std::array<Eigen::Matrix3d, kFingerCount>& R,
                                       const std::array<Eigen::Vector3d, kFingerCount>& t, const double along[5],
                                       const double dorsal[5], const double dip_to_tip[5],
                                       const FingerTriples* offset);
// All five coil poses mapped by (R_base, t_base).
void predict_coil_poses_world(const Model& model, Data& data, const CalibIkLayout& layout, const Eigen::VectorXd& q,
                              const Eigen::Matrix3d& R_base, const Eigen::Vector3d& t_base, CoilPositions* positions,
                              CoilQuats* quats_wxyz);
Eigen::Vector3d predict_one_coil_world(const Model& model, Data& data, const CalibIkLayout& layout,
                                       const Eigen::VectorXd& q, const Eigen::Matrix3d& R_base,
                                       const Eigen::Vector3d& t_base, int coil, Eigen::Matrix3d* rotation);

double tip_gap_m(const Model& model, Data& data, const Eigen::VectorXd& q, const std::string& finger_a,
                 const std::string& finger_b);
// Unit direction from the finger's knuckle to its tip in the x-z plane; (1, 0, 0) when they coincide there.
Eigen::Vector3d finger_mcp_to_tip_xz(const Model& model, Data& data, const std::string& finger,
                                     const Eigen::VectorXd* q);
Eigen::Vector3d middle_mcp_to_tip_xz(const Model& model, Data& data, const Eigen::VectorXd* q);

// Weighted coil position RMSE of finger row `finger` over the frames; row i of Q solves
// observation row frames[i]. +inf without frames or positive weight.
double weighted_finger_pos_rmse(const Model& model, Data& data, const CalibIkLayout& layout, const Eigen::MatrixXd& Q,
                                const std::vector<std::int64_t>& frames, const Eigen::MatrixXd& positions, int finger,
                                const Eigen::VectorXd& weights);

// Per-axis position RMS, plain mean orientation error and per-finger 3D RMS over keyframes.
void coil_rmse_report(const Model& model, Data& data, const CalibIkLayout& layout, const Eigen::MatrixXd& Q,
                      const std::vector<std::int64_t>& frames, const Eigen::MatrixXd& positions,
                      const Eigen::MatrixXd& quats_wxyz, const std::vector<std::string>& fingers,
                      double* pos_rmse_m, double* ori_mean_rad,
                      std::unordered_map<std::string, double>* finger_rmse_m);

} // namespace tv_calib

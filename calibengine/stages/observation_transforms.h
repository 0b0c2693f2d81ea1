#pragma once

// In-place transforms of a take's coil observations from the transmitter's frame into the
// right-hand model's. Positions: one row per frame, coil k axis a at column 3k + a (metres);
// quaternions: coil k component w, x, y, z at column 4k + c. Both matrices keep their rows.

#include "frontend/seed_calib.h"

#include <Eigen/Core>

#include <string>

namespace tv_calib {

void apply_coil_tx_bias(Eigen::MatrixXd& positions, const FingerTriples& bias_m);
void apply_base_to_observations(Eigen::MatrixXd& positions, Eigen::MatrixXd& quats_wxyz, const Eigen::Matrix3d& R,
                                const Eigen::Vector3d& t);
// Reflection x -> -x: a left hand's take becomes a right hand's.
void apply_chirality_left(Eigen::MatrixXd& positions, Eigen::MatrixXd& quats_wxyz);
// Takes each coil's mounting rotation out in its own frame; the thumb also turns by +90 deg about z.
void apply_coil_rot_to_observations(Eigen::MatrixXd& quats_wxyz, const FingerTriples& rot_rpy_deg);
Eigen::Matrix3d thumb_ik_rz_p90();

// Bias (when given), base, mirror (hand exactly "left"), coil offsets: the order every stage uses.
void tx_to_ik_observations(Eigen::MatrixXd& positions, Eigen::MatrixXd& quats_wxyz, const Eigen::Matrix3d& R,
                           const Eigen::Vector3d& t, const FingerTriples& rot_rpy_deg, const std::string& hand,
                           const FingerTriples* bias_m = nullptr);

} // namespace tv_calib

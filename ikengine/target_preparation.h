#pragma once

// Turns the five measured coil poses (transmitter frame) into the targets of the model's coil
// frames. Each step changes all five rows in place; prepare_target_poses runs them in order.

#include "calibengine.h"

#include <Eigen/Core>

#include <cstdint>

namespace tv_ik {

using CoilPositions = Eigen::Matrix<double, kFingerCount, 3>; // metres, rows in finger order
using CoilQuats = Eigen::Matrix<double, kFingerCount, 4>; // (w, x, y, z)

constexpr std::uint8_t kLeftHand = 0;
constexpr std::uint8_t kRightHand = 1;

// p <- p + coil_tx_bias[k]
void apply_coil_tx_bias_to_positions(const Calibengine& calib, CoilPositions& positions);

// Into the hand model frame: p <- Rb p + tb, R <- Rb R.
void apply_base_calibration_to_target_poses(const Calibengine& calib, CoilPositions& positions, CoilQuats& quats);

// Mirror in x so one right-hand model serves a left hand: x negated, quaternion y and z negated.
void chirality_remap_world_x_poses(CoilPositions& positions, CoilQuats& quats);

// Removes each coil's mounting offset: T_target = T_coil * T_offset^-1.
void apply_coil_offsets_to_target_poses(const Calibengine& calib, CoilPositions& positions, CoilQuats& quats);

// The thumb's target frame is turned a quarter turn about its own z axis.
void apply_ik_target_ori_offsets(CoilQuats& quats);

// Bias, base calibration, mirror (left hand only), coil offsets, thumb offset.
void prepare_target_poses(const Calibengine& calib, std::uint8_t hand, CoilPositions& positions, CoilQuats& quats);

} // namespace tv_ik

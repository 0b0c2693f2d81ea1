#pragma once

// The main residual block of the hand fit: the five coil frames of the hand model against their
// target poses, 3 position and 3 rotation residuals per coil, with analytic derivatives taken
// from the model's frame Jacobians. Reads the kinematics the solver's evaluation callback left
// in the model; never reads its parameter block. Allocates only in the constructor.

#include "hand_model.h"
#include "target_preparation.h"

#include <ceres/sized_cost_function.h>
#include <Eigen/Core>

#include <array>

namespace tv_ik {

constexpr int kCoilResiduals = 6 * kFingerCount;

// Rotation vector of R (no special branch near 180 degrees).
Eigen::Vector3d so3_log(const Eigen::Matrix3d& R);

// Inverse left Jacobian of the rotation vector phi: maps a small left rotation to the change of so3_log.
Eigen::Matrix3d so3_jacobian_inv(const Eigen::Vector3d& phi);

class CombinedCoilPoseCost final : public ceres::SizedCostFunction<kCoilResiduals, TV_IK_NQ> {
public:
    CombinedCoilPoseCost(HandModel& model, double w_pos, double w_rot);

    // Positions in metres, quaternions (w, x, y, z) normalised here (identity below 1e-12).
    void set_targets(const CoilPositions& positions, const CoilQuats& quats);

    bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override;

    // Written by the solver before every solve.
    std::array<double, kFingerCount> coil_enable;
    std::array<double, kFingerCount> pos_scale;
    std::array<double, kFingerCount> rot_scale;

private:
    HandModel& model_;
    CoilPositions target_pos_ = CoilPositions::Zero();
    std::array<Eigen::Matrix3d, kFingerCount> target_R_;
    double sqrt_w_pos_;
    double sqrt_w_rot_;
    mutable FrameJacobian jacobian_buffer_;
};

} // namespace tv_ik

#pragma once

// Residuals of the per-frame calibration IK, with analytic Jacobians. Each cost keeps the
// square root of its weight (a weight <= 0 switches it off) and scales residuals and
// Jacobian rows by it, so a residual's squared cost is weight times its squared error.

#include "stages/calib_model.h"

#include <ceres/cost_function.h>

#include <Eigen/Core>

#include <cstdint>

namespace tv_calib {

Eigen::Matrix3d skew(const Eigen::Vector3d& v);
// Rotation vector of a rotation matrix (near pi the axis signs follow the off-diagonal terms).
Eigen::Vector3d so3_log(const Eigen::Matrix3d& R);
// Maps a world-axes rate w of R to the rate of so3_log(T^T R) as J(phi) T^T w.
Eigen::Matrix3d so3_right_jacobian_inv(const Eigen::Vector3d& phi);

// Kinematics shared by the coil costs of one problem: forward kinematics once per q (compared
// byte for byte). The frame Jacobians read the joint placements that ensure() computes.
struct FkMemo {
    const Model* model = nullptr;
    Data* data = nullptr;
    std::int32_t nq = 0;
    bool fk_valid = false;
    bool jac_valid = false;
    Eigen::VectorXd last_q;

    // Points the memo at a model and its data, with nothing cached.
    void setup(const Model& m, Data& d);
    void ensure(const double* q, int size);
    void ensure_J();
    void invalidate() { fk_valid = jac_valid = false; }
};

// Position (3 residuals, first) and orientation (3, log of target^T R) of one coil frame.
class CoilPoseCost final : public ceres::CostFunction {
public:
    CoilPoseCost(const Model* model, Data* data, const CalibIkLayout* layout, int coil, double w_pos, double w_rot,
                 FkMemo* memo);
    bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override;

    void set_target(const Eigen::Vector3d& p) { target_pos_ = p; }
    void set_target_quat(const Eigen::Vector4d& q_wxyz);
    int fi() const { return coil_; }

private:
    const Model* model_;
    Data* data_;
    const CalibIkLayout* layout_;
    FkMemo* memo_;
    std::int32_t coil_;
    bool use_pos_;
    bool use_rot_;
    double s_pos_;
    double s_rot_;
    Eigen::Vector3d target_pos_ = Eigen::Vector3d::Zero();
    Eigen::Matrix3d target_R_ = Eigen::Matrix3d::Identity();
    mutable Eigen::Matrix<double, 6, Eigen::Dynamic> frame_J_;
};

// s * (q[b] - 0.67 q[a]): the distal joint follows the middle joint.
class CoupleCost final : public ceres::CostFunction {
public:
    CoupleCost(int a, int b, int n, double w);
    bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override;

private:
    std::int32_t idx_a_;
    std::int32_t idx_b_;
    std::int32_t n_;
    double s_;
};

// s * (q - q_ref), all n entries.
class QRegCost final : public ceres::CostFunction {
public:
    QRegCost(int n, double w);
    bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override;

    // Entries past the given length are 0; entries past n are ignored.
    void set_q_ref(const Eigen::VectorXd& q_ref);
    void set_s(double s) { s_ = s; }

private:
    std::int32_t n_;
    double s_;
    Eigen::VectorXd q_ref_;
};

// s * (q[idx] - target).
class ScalarPriorCost final : public ceres::CostFunction {
public:
    ScalarPriorCost(int idx, int n, double w, double target);
    bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override;

    void set_target(double target) { target_ = target; }
    int idx() const { return idx_; }

private:
    std::int32_t idx_;
    std::int32_t n_;
    double s_;
    double target_;
};

} // namespace tv_calib

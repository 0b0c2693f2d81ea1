#pragma once

// Priors of the hand fit: per-joint pulls toward reference angles, a smooth one-sided limit
// against negative distal and ring/little abduction angles, and the per-joint smoothing weights
// derived from the configured joint flexibility.

#include "hand_model.h"
#include "ik_config.h"

#include <ceres/sized_cost_function.h>

#include <array>
#include <string>
#include <vector>

namespace tv_ik {

constexpr int kSoftNegResiduals = 7;

// r_i = sqrt_w[i] * (q[i] - ref[i]).
class QRegularizationCost final : public ceres::SizedCostFunction<TV_IK_NQ, TV_IK_NQ> {
public:
    QRegularizationCost(int n, double w);
    QRegularizationCost(int n, std::vector<double> sqrt_w);

    bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override;

    std::vector<double> ref; // radians
    std::vector<double> sqrt_w;
};

// r_i = scale[i] * sqrt_w[i] * tau * softplus(-q[j_i] / tau): about 0 well above 0 rad, growing
// like |q| below.
class SoftNegAngleCost final : public ceres::SizedCostFunction<kSoftNegResiduals, TV_IK_NQ> {
public:
    // Residuals: index, middle, ring, little, thumb distal (w_neg), ring, little abduction (w_neg_abd).
    SoftNegAngleCost(const HandModel& model, double w_neg, double w_neg_abd, double tau_rad);

    bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const override;

    std::array<double, kSoftNegResiduals> scale; // set by the solver per sample, 0..1
    std::array<double, kSoftNegResiduals> sqrt_w;
    double tau;
    std::array<int, kSoftNegResiduals> joint;
};

// Finger (0 thumb .. 4 little) of each soft-limit residual.
constexpr std::array<int, kSoftNegResiduals> kSoftNegFinger{1, 2, 3, 4, 0, 3, 4};

// Square roots of the per-joint weights of the pull toward the previous solution.
std::vector<double> build_smooth_sqrt_w(const HandModel& model, double w, const JointFlexibilityConfig& flex);

// Folds b * (q[k] - c)^2 into the pull a^2 * (q[k] - ref[k])^2 of the same joint.
void merge_joint_prior(QRegularizationCost& cost, int k, double a, double b, double c);

// Angle index of a named joint; throws "URDF missing joint: <name>".
int joint_q_index(const HandModel& model, const std::string& name);

} // namespace tv_ik

/*
 * Implements two Ceres costs over the TV_IK_NQ joint angles, a diagonal quadratic pull and a
 * one-sided softplus penalty, plus the helpers that compute their weights. Both Evaluate methods
 * read public arrays on the cost object at call time, so references and weights can change between
 * solves without rebuilding the cost. joint_q_index turns joint names into angle indices, for the
 * soft limit at construction and for the smoothing weights.
 */
#include "regularization_costs.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tv_ik {
namespace {

// The order is tied to the constructor's i < 5 split and to kSoftNegFinger: five distal joints
// first, then the two abduction joints. Reordering here without the other two gives joints the
// wrong weight or finger.
constexpr std::array<const char*, kSoftNegResiduals> kSoftNegJoints{
    "index_distal_joint", "middle_distal_joint", "ring_distal_joint",    "little_distal_joint",
    "thumb_distal_joint", "ring_abduction_joint", "little_abduction_joint"};

// Evaluate loops to TV_IK_NQ without bounds checks, so a wrong size has to be stopped here.
void check_size(int n, std::size_t weights)
{
    if (n != TV_IK_NQ || weights != static_cast<std::size_t>(TV_IK_NQ)) {
        throw std::runtime_error("QRegularizationCost: expected nq==TV_IK_NQ");
    }
}

// Overflow-free log(1 + e^z) and logistic function.
double softplus(double z) { return std::log1p(std::exp(-std::abs(z))) + std::max(z, 0.0); }
// Each branch keeps the exponent at or below zero. For z = 800, exp(-800) underflows to 0 and the
// result is 1, where the other form would give inf / inf.
double logistic(double z) { return z >= 0.0 ? 1.0 / (std::exp(-z) + 1.0) : std::exp(z) / (std::exp(z) + 1.0); }

} // namespace

// The max keeps a negative n from becoming a huge vector size before check_size can throw.
QRegularizationCost::QRegularizationCost(int n, double w)
    : ref(static_cast<std::size_t>(std::max(n, 0)), 0.0),
      sqrt_w(static_cast<std::size_t>(std::max(n, 0)), std::sqrt(std::max(w, 0.0)))
{
    check_size(n, sqrt_w.size());
}

QRegularizationCost::QRegularizationCost(int n, std::vector<double> sqrtW)
    : ref(static_cast<std::size_t>(std::max(n, 0)), 0.0), sqrt_w(std::move(sqrtW))
{
    check_size(n, sqrt_w.size());
}

bool QRegularizationCost::Evaluate(double const* const* parameters, double* residuals, double** jacobians) const
{
    const double* q = parameters[0];
    for (int i = 0; i < TV_IK_NQ; ++i) {
        residuals[i] = sqrt_w[i] * (q[i] - ref[i]);
    }
    if (jacobians != nullptr && jacobians[0] != nullptr) {
        double* J = jacobians[0];
        std::fill(J, J + TV_IK_NQ * TV_IK_NQ, 0.0);
        for (int i = 0; i < TV_IK_NQ; ++i) {
            // Residual i depends on angle i alone, so the Jacobian is diagonal.
            J[i * TV_IK_NQ + i] = sqrt_w[i];
        }
    }
    return true;
}

SoftNegAngleCost::SoftNegAngleCost(const HandModel& model, double w_neg, double w_neg_abd, double tau_rad)
{
    if (!std::isfinite(w_neg) || w_neg < 0.0) {
        throw std::runtime_error("SoftNegAngleCost: w_neg must be >= 0");
    }
    if (!std::isfinite(w_neg_abd) || w_neg_abd < 0.0) {
        throw std::runtime_error("SoftNegAngleCost: w_neg_abd must be >= 0");
    }
    if (!(w_neg > 0.0 || w_neg_abd > 0.0)) {
        throw std::runtime_error("SoftNegAngleCost: need w_neg or w_neg_abd > 0");
    }
    if (!std::isfinite(tau_rad) || tau_rad <= 0.0) {
        throw std::runtime_error("SoftNegAngleCost: tau_rad must be > 0");
    }
    if (model.nq() != TV_IK_NQ) {
        throw std::runtime_error("SoftNegAngleCost: expected nq==TV_IK_NQ");
    }
    scale.fill(1.0);
    for (int i = 0; i < kSoftNegResiduals; ++i) {
        sqrt_w[i] = std::sqrt(i < 5 ? w_neg : w_neg_abd);
        joint[i] = joint_q_index(model, kSoftNegJoints[i]);
    }
    tau = tau_rad;
}

bool SoftNegAngleCost::Evaluate(double const* const* parameters, double* residuals, double** jacobians) const
{
    const double* q = parameters[0];
    double* J = jacobians != nullptr ? jacobians[0] : nullptr;
    if (J != nullptr) {
        std::fill(J, J + kSoftNegResiduals * TV_IK_NQ, 0.0);
    }
    for (int i = 0; i < kSoftNegResiduals; ++i) {
        const double z = -q[joint[i]] / tau;
        const double s = scale[i] * sqrt_w[i];
        residuals[i] = s * softplus(z) * tau;
        if (J != nullptr) {
            // The factor tau cancels against the 1 / tau inside z. At q = 0, the residual is s *
            // tau * 0.693 and the slope is -s / 2.
            J[i * TV_IK_NQ + joint[i]] = -s * logistic(z);
        }
    }
    return true;
}

std::vector<double> build_smooth_sqrt_w(const HandModel& model, double w, const JointFlexibilityConfig& flex)
{
    std::vector<double> result(static_cast<std::size_t>(model.nq()), std::sqrt(std::max(w, 0.0)));
    if (!flex.enabled || flex.alpha.empty()) {
        return result;
    }
    double sum = 0.0;
    for (const auto& entry : flex.alpha) {
        sum += entry.second;
    }
    const double meanAlpha = sum / static_cast<double>(flex.alpha.size());
    // Without K, a joint of mean flexibility keeps about weight w. For alphas 1 and 3, w = 2 and
    // eps near 0, k is 4 and the weights are about 4 and 1.33.
    const double k = flex.K ? *flex.K : meanAlpha * w;
    for (const auto& [name, alpha] : flex.alpha) {
        result[static_cast<std::size_t>(joint_q_index(model, name))] = std::sqrt(std::max(k / (flex.eps + alpha), 0.0));
    }
    return result;
}

void merge_joint_prior(QRegularizationCost& cost, int k, double a, double b, double c)
{
    // Completes the square; the dropped constant does not move the minimum. With a = 1, ref = 0, b
    // = 3 and c = 0.4, the result is ref 0.3 and sqrt_w 2. A second call folds into the reference
    // already merged.
    const double d = a * a + b;
    if (d <= 0.0) {
        cost.sqrt_w[k] = 0.0;
        return;
    }
    cost.ref[k] = (a * a * cost.ref[k] + b * c) / d;
    cost.sqrt_w[k] = std::sqrt(d);
}

int joint_q_index(const HandModel& model, const std::string& name)
{
    const auto joint = model.model().findJoint(name);
    if (!joint) {
        throw std::runtime_error("URDF missing joint: " + name);
    }
    if (*joint == 0) { // the fixed root carries no angle
        throw std::runtime_error("joint " + name + " nq!=1");
    }
    return static_cast<int>(*joint) - 1;
}

} // namespace tv_ik

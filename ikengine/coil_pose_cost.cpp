/*
 * Measures how far the five coil frames are from their targets, as weighted position differences
 * and rotation vectors. set_targets converts the quaternions to matrices once per target, and
 * Evaluate then reads them on each call. Evaluate also reads the frame placements in the shared
 * model, so the model must already be updated for the joint values being tested. so3_log yields
 * the rotation error and so3_jacobian_inv its derivative.
 */
#include "coil_pose_cost.h"

#include <algorithm>
#include <cmath>

namespace tv_ik {
namespace {

constexpr double kSmallAngleRad = 1e-8;

Eigen::Matrix3d skew(const Eigen::Vector3d& v)
{
    Eigen::Matrix3d s;
    s << 0.0, -v.z(), v.y(), v.z(), 0.0, -v.x(), -v.y(), v.x(), 0.0;
    return s;
}

} // namespace

Eigen::Vector3d so3_log(const Eigen::Matrix3d& R)
{
    // Rounding can push the cosine just past 1 or -1, where acos would return NaN.
    const double cosTheta = std::clamp((R.trace() - 1.0) / 2.0, -1.0, 1.0);
    const double theta = std::acos(cosTheta);
    const Eigen::Vector3d v(R(2, 1) - R(1, 2), R(0, 2) - R(2, 0), R(1, 0) - R(0, 1));
    // theta / (2 sin theta) tends to 1/2 here, so v / 2 avoids 0 / 0.
    if (theta < kSmallAngleRad) {
        return v / 2.0;
    }
    return v * (theta / (2.0 * std::sin(theta)));
}

Eigen::Matrix3d so3_jacobian_inv(const Eigen::Vector3d& phi)
{
    const double theta = phi.norm();
    const Eigen::Matrix3d s = skew(phi);
    // 1/12 is the limit of the formula below for theta near 0, where it would divide by zero; at
    // theta = pi/2 it gives (1 - 0.785) / 2.467 = 0.087.
    double c = 1.0 / 12.0;
    if (theta >= kSmallAngleRad) {
        const double half = theta / 2.0;
        c = (1.0 - half * std::cos(half) / std::sin(half)) / (theta * theta);
    }
    return Eigen::Matrix3d::Identity() - 0.5 * s + c * s * s;
}

CombinedCoilPoseCost::CombinedCoilPoseCost(HandModel& model, double w_pos, double w_rot)
    : model_(model),
      sqrt_w_pos_(std::sqrt(std::max(w_pos, 0.0))),
      sqrt_w_rot_(std::sqrt(std::max(w_rot, 0.0))),
      jacobian_buffer_(FrameJacobian::Zero())
{
    coil_enable.fill(1.0);
    pos_scale.fill(1.0);
    rot_scale.fill(1.0);
    target_R_.fill(Eigen::Matrix3d::Identity());
}

void CombinedCoilPoseCost::set_targets(const CoilPositions& positions, const CoilQuats& quats)
{
    target_pos_ = positions;
    for (int k = 0; k < kFingerCount; ++k) {
        target_R_[k] = quat_wxyz_to_R(quats.row(k).transpose());
    }
}

bool CombinedCoilPoseCost::Evaluate(double const* const* /*parameters*/, double* residuals, double** jacobians) const
{
    using JacobianMap = Eigen::Map<Eigen::Matrix<double, kCoilResiduals, TV_IK_NQ, Eigen::RowMajor>>;
    const bool wantJacobian = jacobians != nullptr && jacobians[0] != nullptr;
    if (wantJacobian) {
        JacobianMap(jacobians[0]).setZero();
    }
    Eigen::Map<Eigen::Matrix<double, kCoilResiduals, 1>> r(residuals);
    r.setZero();
    const kin::Data& data = model_.data();
    for (int k = 0; k < kFingerCount; ++k) {
        // The scale is squared along with the residual: w_pos 4 and pos_scale 0.5 on an enabled
        // coil give sPos 1, an effective weight of 1, not 2.
        const double sPos = coil_enable[k] * sqrt_w_pos_ * pos_scale[k];
        const double sRot = coil_enable[k] * sqrt_w_rot_ * rot_scale[k];
        const kin::Transform& coil = data.oMf[model_.coil_fid(k)];
        if (sPos > 0.0) {
            r.segment<3>(6 * k) = sPos * (coil.translation - target_pos_.row(k).transpose());
        }
        Eigen::Vector3d phi = Eigen::Vector3d::Zero();
        if (sRot > 0.0) {
            phi = so3_log(target_R_[k].transpose() * coil.rotation);
            r.segment<3>(6 * k + 3) = sRot * phi;
        }
        if (!wantJacobian || (sPos <= 0.0 && sRot <= 0.0)) {
            continue;
        }
        model_.frame_jacobian(model_.coil_fid(k), jacobian_buffer_);
        JacobianMap J(jacobians[0]);
        if (sPos > 0.0) {
            J.block<3, TV_IK_NQ>(6 * k, 0) = sPos * jacobian_buffer_.topRows<3>();
        }
        if (sRot > 0.0) {
            // A small world rotation of the coil reaches the error as a left rotation turned by
            // the target's transpose, hence the order of the factors.
            const Eigen::Matrix3d factor = sRot * so3_jacobian_inv(phi) * target_R_[k].transpose();
            J.block<3, TV_IK_NQ>(6 * k + 3, 0).noalias() = factor * jacobian_buffer_.bottomRows<3>();
        }
    }
    return true;
}

} // namespace tv_ik

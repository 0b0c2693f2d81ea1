/*
 * Computes the residuals and analytic derivatives that pull a joint vector q towards measured coil
 * poses, a fixed ratio between two joints, a reference vector and single-joint targets.
 * CoilPoseCost runs forward kinematics, directly or through an FkMemo that several coil costs can
 * share, and then reads its frame's placement and Jacobian from the same Data. The other costs
 * work on q alone. Evaluation writes to the Data, the memo and a scratch matrix although it is
 * const, so costs that share them have to run one after another.
 */
#include "stages/calib_costs.h"

#include "frontend/coil_rot.h"
#include "kinematics/algorithms.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tv_calib {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSmallAngleRad = 1e-8;
// Above this angle sin(theta) is so close to zero that the general formula in so3_log would mostly
// amplify rounding noise.
constexpr double kNearPiRad = kPi - 1e-6;
constexpr double kCoupleRatio = 0.67;

// A weight of 0.25 gives 0.5, whose square restores the weight in the squared cost; a negative
// weight gives 0 instead of NaN.
double sqrtWeight(double w) { return std::sqrt(std::max(0.0, w)); }

using RowMajorJacobian = Eigen::Map<Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>;

} // namespace

Eigen::Matrix3d skew(const Eigen::Vector3d& v)
{
    Eigen::Matrix3d m;
    m << 0.0, -v.z(), v.y(), v.z(), 0.0, -v.x(), -v.y(), v.x(), 0.0;
    return m;
}

Eigen::Vector3d so3_log(const Eigen::Matrix3d& R)
{
    // Rounding can push the value slightly outside [-1, 1], where acos returns NaN.
    const double c = std::clamp((R(0, 0) + R(1, 1) + R(2, 2) - 1.0) / 2.0, -1.0, 1.0);
    const double theta = std::acos(c);
    // v is 2 sin(theta) times the axis. For a quarter turn about z, c is 0 and v is (0, 0, 2), so
    // the last line returns (pi/2) / 2 * v = (0, 0, pi/2).
    const Eigen::Vector3d v(R(2, 1) - R(1, 2), R(0, 2) - R(2, 0), R(1, 0) - R(0, 1));
    if (theta < kSmallAngleRad) {
        // With sin(theta) about equal to theta, half of v already is the rotation vector, and the
        // identity never reaches the division by sin(theta).
        return 0.5 * v;
    }
    if (theta > kNearPiRad) {
        // At pi each diagonal entry is 2 a^2 - 1 for its axis component a, which gives the size
        // but not the sign: diag(1, -1, -1) yields (1, 0, 0) and the result (pi, 0, 0).
        Eigen::Vector3d axis(std::sqrt(std::max(0.0, (R(0, 0) + 1.0) / 2.0)),
                             std::sqrt(std::max(0.0, (R(1, 1) + 1.0) / 2.0)),
                             std::sqrt(std::max(0.0, (R(2, 2) + 1.0) / 2.0)));
        // A negative component of v means a negative axis component; the three tests read those
        // signs.
        if (R(1, 2) > R(2, 1)) {
            axis.x() = -axis.x();
        }
        if (R(2, 0) > R(0, 2)) {
            axis.y() = -axis.y();
        }
        if (R(0, 1) > R(1, 0)) {
            axis.z() = -axis.z();
        }
        const double n = axis.norm();
        return theta * (n > 1e-12 ? Eigen::Vector3d(axis / n) : Eigen::Vector3d::UnitX());
    }
    return theta / (2.0 * std::sin(theta)) * v;
}

Eigen::Matrix3d so3_right_jacobian_inv(const Eigen::Vector3d& phi)
{
    const Eigen::Matrix3d W = skew(phi);
    const double theta = phi.norm();
    const double half = theta / 2.0;
    // Limit of the formula below as theta goes to 0, kept where theta or sin(half) would make it
    // divide by almost zero.
    double k = 1.0 / 12.0;
    if (!(theta < kSmallAngleRad) && !(std::abs(std::sin(half)) < 1e-12)) {
        k = (1.0 - half * std::cos(half) / std::sin(half)) / (theta * theta);
    }
    // The minus sign on W / 2 belongs to a rate applied on the left of the rotation, which is what
    // a world-axes rate becomes once turned by T^T.
    return Eigen::Matrix3d::Identity() - 0.5 * W + k * W * W;
}

void FkMemo::setup(const Model& m, Data& d)
{
    model = &m;
    data = &d;
    nq = m.nq;
    last_q = Eigen::VectorXd::Zero(m.nq);
    invalidate();
}

// Only q is compared, so after a change to the model's placements, or after other code has run
// kinematics on the same Data, the old result would be reused unless invalidate() is called first.
// A change of q also drops the Jacobian flag.
void FkMemo::ensure(const double* q, int size)
{
    if (fk_valid && size == last_q.size() && std::memcmp(q, last_q.data(), sizeof(double) * static_cast<std::size_t>(nq)) == 0) {
        return;
    }
    const Eigen::Map<const Eigen::VectorXd> qv(q, size);
    kin::framesForwardKinematics(*model, *data, qv);
    last_q.head(std::min<Eigen::Index>(size, last_q.size())) = qv.head(std::min<Eigen::Index>(size, last_q.size()));
    fk_valid = true;
    jac_valid = false;
}

void FkMemo::ensure_J()
{
    // kin::computeFrameJacobian works from the joint placements ensure() left in the data.
    jac_valid = true;
}

CoilPoseCost::CoilPoseCost(const Model* model, Data* data, const CalibIkLayout* layout, int coil, double w_pos,
                           double w_rot, FkMemo* memo)
    : model_(model), data_(data), layout_(layout), memo_(memo), coil_(coil), use_pos_(w_pos > 0.0),
      use_rot_(w_rot > 0.0), s_pos_(sqrtWeight(w_pos)), s_rot_(sqrtWeight(w_rot)), frame_J_(6, model->nq)
{
    // Gives 0, 3 or 6 residuals; Evaluate sizes its Jacobian map from this number.
    set_num_residuals(3 * (use_pos_ ? 1 : 0) + 3 * (use_rot_ ? 1 : 0));
    mutable_parameter_block_sizes()->push_back(model->nq);
}

void CoilPoseCost::set_target_quat(const Eigen::Vector4d& q_wxyz) { target_R_ = quat_wxyz_to_R(q_wxyz); }

bool CoilPoseCost::Evaluate(double const* const* parameters, double* residuals, double** jacobians) const
{
    const int nq = model_->nq;
    const double* q = parameters[0];
    if (memo_ != nullptr) {
        memo_->ensure(q, nq);
    } else {
        kin::framesForwardKinematics(*model_, *data_, Eigen::Map<const Eigen::VectorXd>(q, nq));
    }
    const auto frame = static_cast<kin::FrameIndex>(layout_->coil_frame[static_cast<std::size_t>(coil_)]);
    const kin::Transform& placement = data_->oMf[frame];
    // Ceres passes null here when it needs the residuals only.
    const bool wantJ = jacobians != nullptr && jacobians[0] != nullptr;
    if (wantJ) {
        if (memo_ != nullptr && !memo_->jac_valid) {
            memo_->ensure_J();
        }
        kin::computeFrameJacobian(*model_, *data_, frame, frame_J_);
        RowMajorJacobian(jacobians[0], num_residuals(), nq).setZero();
    }
    int row = 0;
    if (use_pos_) {
        Eigen::Map<Eigen::Vector3d> position(residuals);
        position = s_pos_ * (placement.translation - target_pos_);
        if (wantJ) {
            RowMajorJacobian(jacobians[0], num_residuals(), nq).topRows<3>() = s_pos_ * frame_J_.topRows<3>();
        }
        row = 3;
    }
    // Orientation starts at row 3 after a position block and at row 0 without one.
    if (use_rot_) {
        const Eigen::Vector3d phi = so3_log(target_R_.transpose() * placement.rotation);
        Eigen::Map<Eigen::Vector3d>(residuals + row) = s_rot_ * phi;
        if (wantJ) {
            // Chain rule: the bottom rows of frame_J_ give the angular rate in world axes, T^T
            // turns it into the target's axes, and the inverse Jacobian turns that into the rate
            // of phi.
            const Eigen::Matrix3d A = s_rot_ * so3_right_jacobian_inv(phi) * target_R_.transpose();
            RowMajorJacobian(jacobians[0], num_residuals(), nq).middleRows<3>(row) =
                A.lazyProduct(frame_J_.bottomRows<3>());
        }
    }
    return true;
}

CoupleCost::CoupleCost(int a, int b, int n, double w) : idx_a_(a), idx_b_(b), n_(n), s_(sqrtWeight(w))
{
    set_num_residuals(1);
    mutable_parameter_block_sizes()->push_back(n);
}

bool CoupleCost::Evaluate(double const* const* parameters, double* residuals, double** jacobians) const
{
    const double* q = parameters[0];
    // With q[a] = 1.0 and q[b] = 0.5 the residual is s * (0.5 - 0.67) = -0.17 s.
    residuals[0] = s_ * (q[idx_b_] - kCoupleRatio * q[idx_a_]);
    if (jacobians != nullptr && jacobians[0] != nullptr) {
        std::fill(jacobians[0], jacobians[0] + n_, 0.0);
        jacobians[0][idx_b_] = s_;
        jacobians[0][idx_a_] = -kCoupleRatio * s_;
    }
    return true;
}

QRegCost::QRegCost(int n, double w) : n_(n), s_(sqrtWeight(w)), q_ref_(Eigen::VectorXd::Zero(n))
{
    set_num_residuals(n);
    mutable_parameter_block_sizes()->push_back(n);
}

void QRegCost::set_q_ref(const Eigen::VectorXd& q_ref)
{
    const Eigen::Index m = std::min<Eigen::Index>(q_ref.size(), n_);
    // Clears what an earlier, longer reference left behind, since only the first m entries are
    // written below.
    q_ref_.setZero();
    q_ref_.head(m) = q_ref.head(m);
}

bool QRegCost::Evaluate(double const* const* parameters, double* residuals, double** jacobians) const
{
    const Eigen::Map<const Eigen::VectorXd> q(parameters[0], n_);
    Eigen::Map<Eigen::VectorXd>(residuals, n_) = s_ * (q - q_ref_);
    if (jacobians != nullptr && jacobians[0] != nullptr) {
        RowMajorJacobian J(jacobians[0], n_, n_);
        J.setZero();
        J.diagonal().setConstant(s_);
    }
    return true;
}

ScalarPriorCost::ScalarPriorCost(int idx, int n, double w, double target)
    : idx_(idx), n_(n), s_(sqrtWeight(w)), target_(target)
{
    set_num_residuals(1);
    mutable_parameter_block_sizes()->push_back(n);
}

bool ScalarPriorCost::Evaluate(double const* const* parameters, double* residuals, double** jacobians) const
{
    residuals[0] = s_ * (parameters[0][idx_] - target_);
    if (jacobians != nullptr && jacobians[0] != nullptr) {
        std::fill(jacobians[0], jacobians[0] + n_, 0.0);
        jacobians[0][idx_] = s_;
    }
    return true;
}

} // namespace tv_calib

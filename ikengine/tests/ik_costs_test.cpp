// Residuals and analytic Jacobians of the hand fit's cost functions, against central differences.

#include "coil_pose_cost.h"
#include "kinematics/algorithms.h"
#include "pinch_contact.h"
#include "regularization_costs.h"
#include "support/moving_hand.h"

#include "alloc_counter/alloc_counter.h"

#include <ceres/cost_function.h>
#include <ceres/jet.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace {

using tv_ik::HandModel;
using tv_ik_test::seed_hand;

struct Evaluation {
    Eigen::VectorXd residuals;
    Eigen::MatrixXd jacobian; // rows x 26
};

// Updates the model at q (as the solver's evaluation callback does) and evaluates the cost.
Evaluation evaluate(HandModel& hand, const ceres::CostFunction& cost, const Eigen::VectorXd& q, bool withJacobian)
{
    // The same q goes to the model and into the parameter block, so a cost sees one pose whether
    // it reads the stored kinematics or its parameters. The model stays at this q afterwards.
    hand.update(q);
    const int rows = cost.num_residuals();
    // NaN exposes an entry the cost never wrote: it equals nothing, not even itself, so exact
    // comparisons fail instead of passing on a leftover zero.
    Evaluation e{Eigen::VectorXd::Constant(rows, std::nan("")), Eigen::MatrixXd()};
    std::vector<double> J(static_cast<std::size_t>(rows) * TV_IK_NQ, std::nan(""));
    double* jacobians[1] = {J.data()};
    const double* params[1] = {q.data()};
    EXPECT_TRUE(cost.Evaluate(params, e.residuals.data(), withJacobian ? jacobians : nullptr));
    if (withJacobian) {
        // Ceres fills J row by row; the assignment copies it into the result, which must own its
        // data because J ends with this function.
        e.jacobian = Eigen::Map<Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(J.data(), rows, TV_IK_NQ);
    }
    return e;
}

// Residuals equal with and without a Jacobian request; the Jacobian matches central differences.
void expect_derivatives_match(HandModel& hand, const ceres::CostFunction& cost, const Eigen::VectorXd& q)
{
    const Evaluation with = evaluate(hand, cost, q, true);
    const Evaluation without = evaluate(hand, cost, q, false);
    // Exact equality, because the minimizer compares costs from both kinds of call. A failure
    // leaves only this helper; the calling test runs on.
    ASSERT_EQ(with.residuals, without.residuals);
    Eigen::MatrixXd numeric(cost.num_residuals(), TV_IK_NQ);
    // For values near 1 the central difference errs by about h^2 = 1e-12 from curvature and 1e-16
    // / h = 1e-10 from rounding, both well under the 1e-6 allowed below.
    constexpr double h = 1e-6;
    for (int i = 0; i < TV_IK_NQ; ++i) {
        Eigen::VectorXd qp = q, qm = q;
        qp[i] += h;
        qm[i] -= h;
        // Both calls move the shared model but return their own copies, so their order does not
        // matter. After the loop the model stands at a shifted pose, not at q.
        numeric.col(i) = (evaluate(hand, cost, qp, false).residuals - evaluate(hand, cost, qm, false).residuals) / (2 * h);
    }
    // Makes the limit relative for large Jacobians and absolute for small ones: a largest entry of
    // 15 allows 1.5e-5, one of 0.1 still allows 1e-6.
    const double scale = std::max(1.0, numeric.cwiseAbs().maxCoeff());
    EXPECT_LE((with.jacobian - numeric).cwiseAbs().maxCoeff() / scale, 1e-6) << "analytic\n"
                                                                           << with.jacobian << "\nnumeric\n"
                                                                           << numeric;
}

class CostsTest : public testing::Test {
protected:
    HandModel hand = seed_hand(tv_ik::kRightHand);
    Eigen::VectorXd q = tv_ik_test::moving_q(hand, 0.3);
};

TEST_F(CostsTest, CoilPoseCostDerivatives)
{
    // Weights enter the residuals by their square roots, since the minimizer squares residuals.
    // Coil k fills rows 6k to 6k+5, three of position and then three of rotation.
    tv_ik::CombinedCoilPoseCost cost(hand, 220.0, 0.08);
    // Targets of another pose, so every coil has position and rotation error well below 180 degrees.
    const tv_ik_test::CoilPoses target = tv_ik_test::model_coil_poses(hand, tv_ik_test::moving_q(hand, 0.7));
    cost.set_targets(target.positions, target.quats);
    // With different factors on different coils, one that is applied to the residual but forgotten
    // in the Jacobian shows up as a mismatch with the numeric derivative.
    cost.rot_scale[2] = 0.5;
    cost.pos_scale[3] = 2.0;
    cost.coil_enable[0] = 0.65;
    expect_derivatives_match(hand, cost, q);

    // Coil 4 owns rows 24 to 29, which must become exactly zero, while its neighbour in rows 18 to
    // 23 has to keep pulling.
    cost.coil_enable[4] = 0.0;
    const Evaluation e = evaluate(hand, cost, q, true);
    EXPECT_TRUE(e.residuals.segment<6>(24).isZero(0.0));
    EXPECT_TRUE(e.jacobian.middleRows<6>(24).isZero(0.0));
    EXPECT_FALSE(e.residuals.segment<6>(18).isZero(0.0));
}

TEST_F(CostsTest, CoilPoseCostWeightsAndTargets)
{
    // w_rot <= 0 switches every rotation term off; a negative w_pos every position term.
    tv_ik::CombinedCoilPoseCost noRot(hand, 220.0, -1.0);
    tv_ik::CombinedCoilPoseCost noPos(hand, -5.0, 0.08);
    for (int k = 0; k < tv_ik::kFingerCount; ++k) {
        const Evaluation a = evaluate(hand, noRot, q, true);
        const Evaluation b = evaluate(hand, noPos, q, true);
        EXPECT_TRUE(a.residuals.segment<3>(6 * k + 3).isZero(0.0));
        EXPECT_TRUE(a.jacobian.middleRows<3>(6 * k + 3).isZero(0.0));
        EXPECT_TRUE(b.residuals.segment<3>(6 * k).isZero(0.0));
        // Guards against a cost that passes the zero checks by returning nothing but zeros. No
        // targets were set, so the starting ones apply.
        EXPECT_FALSE(a.residuals.segment<3>(6 * k).isZero(0.0));
    }

    // On target: zero residuals; the rotation rows are s_rot * R_target^T * angular rows.
    tv_ik::CombinedCoilPoseCost cost(hand, 4.0, 9.0);
    const tv_ik_test::CoilPoses target = tv_ik_test::model_coil_poses(hand, q);
    cost.set_targets(target.positions, target.quats);
    const Evaluation e = evaluate(hand, cost, q, true);
    EXPECT_LT(e.residuals.cwiseAbs().maxCoeff(), 1e-7);
    tv_ik::FrameJacobian frameJ;
    hand.frame_jacobian(hand.coil_fid(1), frameJ);
    const Eigen::Matrix3d Rt = tv_ik::quat_wxyz_to_R(target.quats.row(1).transpose());
    // At zero rotation error the inverse Jacobian of the logarithm is the identity, so only
    // sqrt(9) = 3 and the turn into the target's frame remain. Coil 1's rotation rows start at 6 *
    // 1 + 3 = 9. frameJ is valid because the evaluation above left the model at q.
    EXPECT_LT((e.jacobian.middleRows<3>(9) - 3.0 * Rt.transpose() * frameJ.bottomRows<3>()).cwiseAbs().maxCoeff(), 1e-6);
    EXPECT_LT((e.jacobian.middleRows<3>(6) - 2.0 * frameJ.topRows<3>()).cwiseAbs().maxCoeff(), 1e-12);

    // A zero quaternion row gives the identity as target rotation.
    tv_ik::CoilQuats zero = target.quats;
    zero.row(2).setZero();
    cost.set_targets(target.positions, zero);
    // Against an identity target the relative rotation is the coil's own, so three times its
    // logarithm is expected in entries 15 to 17, the rotation part of coil 2.
    const Eigen::Vector3d expected = 3.0 * tv_ik::so3_log(hand.data().oMf[hand.coil_fid(2)].rotation);
    EXPECT_LT((evaluate(hand, cost, q, false).residuals.segment<3>(15) - expected).norm(), 1e-12);
}

TEST(SO3, SmallAnglesAndInverseJacobian)
{
    // The angle is about 2.3e-9 rad, whose cosine rounds to exactly 1. An angle taken from the
    // trace would be 0 and theta / sin(theta) undefined, so the result has to come from the
    // antisymmetric part of R.
    const Eigen::Vector3d tiny(1e-9, -2e-9, 0.5e-9);
    const Eigen::Matrix3d R = kin::rotationAboutAxis<double>(tiny.normalized(), tiny.norm());
    EXPECT_LT((tv_ik::so3_log(R) - tiny).norm(), 1e-20);
    EXPECT_TRUE(tv_ik::so3_jacobian_inv(Eigen::Vector3d::Zero()).isIdentity(0.0));

    // J^-1(phi) maps a left rotation delta to the change of log: log(exp(d) exp(phi)) ~ phi + J^-1 d.
    const Eigen::Vector3d phi(0.4, -0.9, 1.3);
    // d has length 2.7e-6, so the second-order terms the linear rule drops are around 7e-12 and
    // fit under the 1e-11 allowed below.
    const Eigen::Vector3d d(1e-6, 2e-6, -1.5e-6);
    const Eigen::Matrix3d Rphi = kin::rotationAboutAxis<double>(phi.normalized(), phi.norm());
    const Eigen::Matrix3d Rd = kin::rotationAboutAxis<double>(d.normalized(), d.norm());
    EXPECT_LT((tv_ik::so3_log(Rphi) - phi).norm(), 1e-12);
    EXPECT_LT((tv_ik::so3_log(Rd * Rphi) - phi - tv_ik::so3_jacobian_inv(phi) * d).norm(), 1e-11);
}

TEST_F(CostsTest, RegularizationCosts)
{
    tv_ik::QRegularizationCost off(TV_IK_NQ, -1.0);
    EXPECT_TRUE(evaluate(hand, off, q, false).residuals.isZero(0.0));
    // EXPECT_THROW checks the type alone, so the inner handler compares the text first and then
    // rethrows for the macro to see.
    EXPECT_THROW(
        try { tv_ik::QRegularizationCost(25, 0.1); } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "QRegularizationCost: expected nq==TV_IK_NQ");
            throw;
        },
        std::runtime_error);
    EXPECT_THROW(tv_ik::QRegularizationCost(TV_IK_NQ, std::vector<double>(25, 1.0)), std::runtime_error);

    tv_ik::QRegularizationCost reg(TV_IK_NQ, 0.04);
    reg.ref[3] = 0.1;
    const Evaluation e = evaluate(hand, reg, q, true);
    EXPECT_DOUBLE_EQ(e.residuals[3], 0.2 * (q[3] - 0.1));
    EXPECT_TRUE(e.jacobian.isApprox(0.2 * Eigen::MatrixXd::Identity(TV_IK_NQ, TV_IK_NQ)));

    // merge_joint_prior: from nothing, the new pull alone; a^2 + b = 0 zeroes and keeps the reference.
    tv_ik::merge_joint_prior(reg, 5, 0.0, 0.09, 0.7);
    EXPECT_DOUBLE_EQ(reg.ref[5], 0.7);
    EXPECT_DOUBLE_EQ(reg.sqrt_w[5], 0.3);
    tv_ik::merge_joint_prior(reg, 5, 0.0, 0.0, 0.2);
    EXPECT_EQ(reg.sqrt_w[5], 0.0);
    // The merged reference divides by a^2 + b, which is 0 here and would give NaN; the reference
    // of the earlier merge has to survive.
    EXPECT_DOUBLE_EQ(reg.ref[5], 0.7);
    tv_ik::merge_joint_prior(reg, 3, 1.0, 3.0, 0.5); // (1 * 0.1 + 3 * 0.5) / 4
    EXPECT_DOUBLE_EQ(reg.ref[3], 0.4);
    // sqrt(1 + 3) = 2. The old strength is the argument 1.0, not reg.sqrt_w[3], which is 0.2
    // before the call; the old reference 0.1 does come from reg.
    EXPECT_DOUBLE_EQ(reg.sqrt_w[3], 2.0);
}

TEST_F(CostsTest, SoftNegAngleCost)
{
    const double tau = 5.0 * tv_ik::kDegToRad;
    tv_ik::SoftNegAngleCost cost(hand, 0.02, 0.03, tau);
    const int index = tv_ik::joint_q_index(hand, "index_distal_joint");
    Eigen::VectorXd at = q;
    at[index] = 0.0;
    // The residual is a soft ramp, sqrt_w * tau * log(1 + exp(-q / tau)). At q = 0 that is 0.1414
    // * 0.0873 * 0.6931, about 0.0086, so it already pushes a little at zero.
    EXPECT_NEAR(evaluate(hand, cost, at, false).residuals[0], std::sqrt(0.02) * tau * std::log(2.0), 1e-15);
    at[index] = -3.0; // grows like sqrt_w * |q| far below 0
    EXPECT_NEAR(evaluate(hand, cost, at, false).residuals[0], std::sqrt(0.02) * 3.0, 1e-12);
    at[index] = 3.0;
    EXPECT_LT(evaluate(hand, cost, at, false).residuals[0], 1e-9);
    at[index] = -0.03;
    cost.scale[5] = 0.5;
    expect_derivatives_match(hand, cost, at);

    tv_ik::SoftNegAngleCost abdOnly(hand, 0.0, 0.02, tau);
    Eigen::VectorXd negative = Eigen::VectorXd::Constant(TV_IK_NQ, -0.2);
    EXPECT_TRUE(evaluate(hand, abdOnly, negative, false).residuals.head<5>().isZero(0.0));

    // NaN compares false with everything, so a check written as w < 0 would let it through. One
    // weight may be 0, as abdOnly shows, but not both.
    struct Case {
        double w_neg, w_neg_abd, tau;
        const char* error;
    } const cases[] = {
        {-0.1, 0.02, tau, "SoftNegAngleCost: w_neg must be >= 0"},
        {std::numeric_limits<double>::infinity(), 0.02, tau, "SoftNegAngleCost: w_neg must be >= 0"},
        {0.02, std::nan(""), tau, "SoftNegAngleCost: w_neg_abd must be >= 0"},
        {0.0, 0.0, tau, "SoftNegAngleCost: need w_neg or w_neg_abd > 0"},
        {0.02, 0.02, std::nan(""), "SoftNegAngleCost: tau_rad must be > 0"},
        {0.02, 0.02, 0.0, "SoftNegAngleCost: tau_rad must be > 0"},
    };
    for (const Case& c : cases) {
        try {
            tv_ik::SoftNegAngleCost(hand, c.w_neg, c.w_neg_abd, c.tau);
            ADD_FAILURE() << c.error;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

TEST_F(CostsTest, SmoothingWeightsFromFlexibility)
{
    tv_ik::JointFlexibilityConfig flex;
    EXPECT_EQ(tv_ik::build_smooth_sqrt_w(hand, 0.09, flex), std::vector<double>(TV_IK_NQ, 0.3));
    flex.enabled = true;
    flex.alpha = {{"index_roll_joint", 0.1}, {"index_middle_joint", 0.3}};
    EXPECT_EQ(tv_ik::build_smooth_sqrt_w(hand, -1.0, flex), std::vector<double>(TV_IK_NQ, 0.0));
    const std::vector<double> w = tv_ik::build_smooth_sqrt_w(hand, 0.1, flex);
    // Without a given K the scale is (0.1 + 0.3) / 2 * 0.1 = 0.02. The weights become sqrt(0.02 /
    // 0.1001), about 0.447, and sqrt(0.02 / 0.3001), about 0.258: the smaller alpha is held more
    // firmly. A joint missing from the table keeps sqrt(w).
    const double k = 0.2 * 0.1; // mean alpha * w
    EXPECT_DOUBLE_EQ(w[tv_ik::joint_q_index(hand, "index_roll_joint")], std::sqrt(k / (1e-4 + 0.1)));
    EXPECT_DOUBLE_EQ(w[tv_ik::joint_q_index(hand, "index_middle_joint")], std::sqrt(k / (1e-4 + 0.3)));
    EXPECT_DOUBLE_EQ(w[tv_ik::joint_q_index(hand, "ring_roll_joint")], std::sqrt(0.1));
    flex.K = 0.5;
    EXPECT_DOUBLE_EQ(tv_ik::build_smooth_sqrt_w(hand, 0.1, flex)[tv_ik::joint_q_index(hand, "index_roll_joint")],
                     std::sqrt(0.5 / (1e-4 + 0.1)));
    flex.alpha["wrist_joint"] = 0.5;
    try {
        tv_ik::build_smooth_sqrt_w(hand, 0.1, flex);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "URDF missing joint: wrist_joint");
    }
}

TEST_F(CostsTest, PinchDistanceCost)
{
    tv_ik::MultiTipDistanceCost cost(hand, {"index", "middle", "little"}, 135.0);
    EXPECT_DOUBLE_EQ(cost.sqrt_w(), std::sqrt(135.0));
    EXPECT_TRUE(evaluate(hand, cost, q, false).residuals.isZero(0.0)); // inactive until weighted
    cost.weights = {1.0, 0.5, 0.0};
    // Row j is weights[j] * sqrt_w * (tip distance - targets[j]) while the tips are farther apart
    // than the target. Central differences hold only away from the kink where the row drops to 0.
    cost.targets = {0.01, 0.02, 0.0};
    expect_derivatives_match(hand, cost, q);

    // A pair already inside its commanded gap: residual 0 and a zero row.
    cost.targets[0] = 1.0;
    // The clamp works per pair: the first is silenced by its 1 m target, the second still pulls,
    // the third is off through its weight of 0.
    const Evaluation e = evaluate(hand, cost, q, true);
    EXPECT_EQ(e.residuals[0], 0.0);
    EXPECT_TRUE(e.jacobian.row(0).isZero(0.0));
    EXPECT_GT(e.residuals[1], 0.0);
    EXPECT_EQ(e.residuals[2], 0.0);

    struct Case {
        std::vector<std::string> partners;
        const char* error;
    } const cases[] = {
        {{}, "MultiTipDistanceCost: partners empty"},
        {{"index", "thumb"}, "MultiTipDistanceCost: partner cannot be thumb"},
        {{"pinky"}, "unknown finger pinky"},
    };
    for (const Case& c : cases) {
        try {
            tv_ik::MultiTipDistanceCost(hand, c.partners, 1.0);
            ADD_FAILURE() << c.error;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

} // namespace

namespace {

// The minimizer evaluates every cost several times per sample: none may touch the heap.
TEST(IkCosts, PerSampleEvaluationDoesNotAllocate)
{
    tv_ik::HandModel hand = seed_hand(tv_ik::kRightHand);
    const tv_ik::IkConfig config = tv_ik_test::embedded_config();
    tv_ik::CombinedCoilPoseCost coil(hand, config.w_pos, config.w_rot);
    tv_ik::MultiTipDistanceCost pinch(hand, config.pinch.fingers, 135.0);
    tv_ik::QRegularizationCost reg(TV_IK_NQ, 0.01);
    tv_ik::SoftNegAngleCost soft(hand, 0.02, 0.02, 0.1);
    tv_ik::PinchController controller(tv_ik::pinch_runtime_config(config.pinch));
    const tv_ik_test::CoilPoses target = tv_ik_test::model_coil_poses(hand, tv_ik_test::moving_q(hand, 0.9));
    pinch.weights.assign(pinch.weights.size(), 1.0);
    const Eigen::VectorXd q = tv_ik_test::moving_q(hand, 0.2);
    std::vector<double> residuals(64), jacobian(64 * TV_IK_NQ);
    double* jacobians[1] = {jacobian.data()};
    const double* params[1] = {q.data()};
    const double blend[5] = {};
    const ceres::CostFunction* costs[] = {&coil, &pinch, &reg, &soft};

    // Counting must begin after the set-up above, which is free to allocate. The first round
    // counts too, so a buffer grown lazily on first use would fail.
    const tav::testing::AllocationCounter allocations;
    for (int repeat = 0; repeat < 5; ++repeat) {
        coil.set_targets(target.positions, target.quats);
        hand.update(Eigen::Map<const Eigen::VectorXd>(q.data(), TV_IK_NQ));
        controller.update(hand, q, true, blend);
        for (const ceres::CostFunction* cost : costs) {
            cost->Evaluate(params, residuals.data(), jacobians);
            cost->Evaluate(params, residuals.data(), nullptr);
        }
    }
    EXPECT_EQ(allocations.count(), 0);
}

} // namespace

namespace {

using Jet = ceres::Jet<double, TV_IK_NQ>;

// Has no small-angle branch: sin(theta) is 0 at 0 and pi, so the caller must pass a rotation
// strictly between them. Dividing v by 2 sin(theta) gives the unit axis; a turn of 0.5 about z has
// v = (0, 0, 2 sin 0.5) and returns (0, 0, 0.5).
template <typename T>
Eigen::Matrix<T, 3, 1> so3_log_t(const Eigen::Matrix<T, 3, 3>& R)
{
    using std::acos;
    using std::sin;
    const T c = (R.trace() - T(1.0)) / T(2.0);
    const T theta = acos(c < T(-1.0) ? T(-1.0) : (c > T(1.0) ? T(1.0) : c));
    const Eigen::Matrix<T, 3, 1> v(R(2, 1) - R(1, 2), R(0, 2) - R(2, 0), R(1, 0) - R(0, 1));
    return v * (theta / (T(2.0) * sin(theta)));
}

// The analytic Jacobians against ceres::Jet through the same kinematics: agreement to rounding.
TEST(IkCosts, AnalyticJacobiansMatchAutomaticDifferentiation)
{
    tv_ik::HandModel hand = seed_hand(tv_ik::kRightHand);
    const Eigen::VectorXd q = tv_ik_test::moving_q(hand, 0.35);
    const tv_ik_test::CoilPoses target = tv_ik_test::model_coil_poses(hand, tv_ik_test::moving_q(hand, 0.9));
    tv_ik::CombinedCoilPoseCost coil(hand, 220.0, 0.08);
    coil.set_targets(target.positions, target.quats);
    tv_ik::MultiTipDistanceCost pinch(hand, {"index", "ring"}, 135.0);
    pinch.weights = {1.0, 0.7};
    pinch.targets = {0.005, 0.0};

    kin::DataTpl<Jet> data(hand.model());
    Eigen::Matrix<Jet, Eigen::Dynamic, 1> qJet(TV_IK_NQ);
    for (int i = 0; i < TV_IK_NQ; ++i) {
        // Seeds joint i with derivative 1 in slot i and 0 elsewhere, so after the kinematics the v
        // part of a result is its Jacobian row over the joints.
        qJet[i] = Jet(q[i], i);
    }
    kin::framesForwardKinematics(hand.model(), data, qJet);

    Eigen::Matrix<double, 30, TV_IK_NQ> coilAuto;
    for (int k = 0; k < 5; ++k) {
        const kin::TransformT<Jet>& frame = data.oMf[hand.coil_fid(k)];
        const Eigen::Matrix3d Rt = tv_ik::quat_wxyz_to_R(target.quats.row(k).transpose());
        const Eigen::Matrix<Jet, 3, 1> phi = so3_log_t<Jet>(Rt.transpose().cast<Jet>() * frame.rotation);
        for (int i = 0; i < 3; ++i) {
            coilAuto.row(6 * k + i) = std::sqrt(220.0) * frame.translation[i].v.transpose();
            coilAuto.row(6 * k + 3 + i) = std::sqrt(0.08) * phi[i].v.transpose();
        }
    }
    EXPECT_LT((evaluate(hand, coil, q, true).jacobian - coilAuto).cwiseAbs().maxCoeff(), 1e-9);

    Eigen::Matrix<double, 2, TV_IK_NQ> pinchAuto;
    const int partners[2] = {1, 3};
    for (int j = 0; j < 2; ++j) {
        // The constant target drops out of the derivative. This matches only while both distances
        // exceed their targets, 5 mm and 0; inside a target the cost's row is zero.
        const Jet c = (data.oMf[hand.tip_fid(0)].translation - data.oMf[hand.tip_fid(partners[j])].translation).norm();
        pinchAuto.row(j) = pinch.weights[j] * std::sqrt(135.0) * c.v.transpose();
    }
    EXPECT_LT((evaluate(hand, pinch, q, true).jacobian - pinchAuto).cwiseAbs().maxCoeff(), 1e-9);
}

} // namespace

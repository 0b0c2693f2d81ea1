/*
 * Checks the residuals and Jacobians of the solver's cost terms against numerical differentiation
 * and hand-computed values, together with the rotation logarithm they rest on. A synthetic hand
 * supplies the model and joint layout, and random poses become coil targets that the costs are
 * evaluated against. The costs work on a shared kinematics Data, optionally through a memo that
 * skips repeated work for an unchanged q, so tests that mix both variants must invalidate the memo
 * in between. The last test counts heap allocations during repeated evaluation and expects none.
 */
#include "stages/calib_costs.h"

#include "alloc_counter/alloc_counter.h"
#include "frontend/coil_rot.h"
#include "stages/observation_transforms.h"
#include "support/synthetic_hand.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace tv_calib {
namespace {

using calibengine::test::SyntheticCalibHand;

constexpr double kPi = 3.14159265358979323846;

// Largest relative difference between a cost's Jacobian and central differences of its residuals.
double jacobianMismatch(const ceres::CostFunction& cost, const Eigen::VectorXd& q)
{
    const int m = cost.num_residuals();
    const int n = static_cast<int>(q.size());
    // Ceres writes Jacobian blocks in row-major order, while Eigen defaults to column-major;
    // without the explicit option the entries would land transposed.
    Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> J(m, n);
    Eigen::VectorXd r(m), rp(m), rm(m);
    const double* params[] = {q.data()};
    double* jac[] = {J.data()};
    EXPECT_TRUE(cost.Evaluate(params, r.data(), jac));
    double worst = 0.0;
    // The floor of 1 makes the error absolute when the Jacobian entries are small and relative
    // when they are large, and it avoids dividing by zero for an all-zero Jacobian.
    const double scale = std::max(1.0, J.cwiseAbs().maxCoeff());
    constexpr double kStep = 1e-6;
    for (int k = 0; k < n; ++k) {
        Eigen::VectorXd qp = q, qm = q;
        qp[k] += kStep;
        qm[k] -= kStep;
        const double* pp[] = {qp.data()};
        const double* pm[] = {qm.data()};
        cost.Evaluate(pp, rp.data(), nullptr);
        cost.Evaluate(pm, rm.data(), nullptr);
        // The two-sided difference cancels the second-order term, so its error shrinks with the
        // square of the step, which lets the caller demand agreement to 1e-6.
        const Eigen::VectorXd numeric = (rp - rm) / (2 * kStep);
        worst = std::max(worst, (numeric - J.col(k)).cwiseAbs().maxCoeff() / scale);
    }
    return worst;
}

TEST(CalibCosts, JacobiansMatchCentralDifferences)
{
    SyntheticCalibHand hand = calibengine::test::synthetic_calib_hand("right", 5);
    Data data(hand.model);
    FkMemo memo;
    memo.setup(hand.model, data);
    std::mt19937_64 rng(21);
    const int nq = hand.layout.nq;
    double worst = 0.0;
    for (int trial = 0; trial < 20; ++trial) {
        const Eigen::VectorXd q = calibengine::test::random_pose(hand, rng, 0.3);
        const Eigen::VectorXd target = calibengine::test::random_pose(hand, rng, 0.3);
        CoilPositions pos;
        CoilQuats quats;
        calibengine::test::model_coil_poses(hand, target, &pos, &quats);
        for (int coil = 0; coil < kFingerCount; ++coil) {
            // Both ways of running the kinematics are differentiated: directly on the data, and
            // through the memo bound to that same data.
            for (FkMemo* m : {static_cast<FkMemo*>(nullptr), &memo}) {
                CoilPoseCost cost(&hand.model, &data, &hand.layout, coil, 200.0, 0.1, m);
                cost.set_target(pos.row(coil).transpose());
                cost.set_target_quat(quats.row(coil).transpose());
                // The variants share one Data, so the memo is dropped to make its next evaluation
                // recompute instead of relying on placements that belong to another evaluation.
                memo.invalidate();
                worst = std::max(worst, jacobianMismatch(cost, q));
            }
        }
        worst = std::max(worst, jacobianMismatch(CoupleCost(hand.layout.middle_q[1], hand.layout.distal_q[1], nq, 1.0), q));
        QRegCost reg(nq, 2.0);
        reg.set_q_ref(target);
        worst = std::max(worst, jacobianMismatch(reg, q));
        worst = std::max(worst, jacobianMismatch(ScalarPriorCost(hand.layout.roll_q[2], nq, 0.1, 0.2), q));
    }
    EXPECT_LT(worst, 1e-6);
}

TEST(CalibCosts, ResidualLayoutPerWeights)
{
    SyntheticCalibHand hand = calibengine::test::synthetic_calib_hand("right", 6);
    Data data(hand.model);
    const Eigen::VectorXd q = Eigen::VectorXd::Constant(hand.layout.nq, 0.1);
    Eigen::Matrix3d R;
    const Eigen::Vector3d p =
        predict_one_coil_world(hand.model, data, hand.layout, q, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), 2, &R);
    const Eigen::Vector3d target(0.01, -0.02, 0.03);
    const Eigen::Matrix3d targetR = Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitY()).toRotationMatrix();
    // The rotation residual is the logarithm of the target's transpose times the predicted
    // rotation, so it vanishes when the two agree.
    const Eigen::Vector3d rotErr = so3_log(targetR.transpose() * R);
    // Weights enter the residuals as square roots: 4 scales the position error by 2 and 9 scales
    // the rotation error by 3. A weight of zero or below removes its three residuals altogether,
    // which leaves 6, 3, 3 and 0 for these rows.
    const struct Case {
        double wPos, wRot;
        int residuals;
        bool posFirst, hasRot;
    } kCases[] = {{4.0, 9.0, 6, true, true}, {4.0, 0.0, 3, true, false}, {-1.0, 9.0, 3, false, true},
                  {0.0, -2.0, 0, false, false}};
    for (const Case& c : kCases) {
        CoilPoseCost cost(&hand.model, &data, &hand.layout, 2, c.wPos, c.wRot, nullptr);
        cost.set_target(target);
        cost.set_target_quat(R_to_quat_wxyz(targetR));
        ASSERT_EQ(cost.num_residuals(), c.residuals) << c.wPos << " " << c.wRot;
        // Keeps at least one element so that data() points at real storage even in the case
        // without residuals.
        Eigen::VectorXd r(std::max(1, c.residuals));
        const double* params[] = {q.data()};
        cost.Evaluate(params, r.data(), nullptr);
        if (c.posFirst) {
            EXPECT_TRUE(r.head<3>().isApprox(2.0 * (p - target), 1e-12));
        }
        if (c.hasRot) {
            // Rotation residuals follow the three position ones, and move up to the front when
            // position is switched off.
            EXPECT_TRUE(r.segment<3>(c.posFirst ? 3 : 0).isApprox(3.0 * rotErr, 1e-12));
        }
    }
    // A reference of another length fills what it has; the rest of the reference is 0.
    QRegCost reg(hand.layout.nq, 4.0);
    // With weight 4 and q at 0.1 everywhere, entry 2 gives 2 * (0.1 - 0.1) = 0, while entry 3 lies
    // past the reference and gives 2 * (0.1 - 0) = 0.2.
    reg.set_q_ref(Eigen::VectorXd::Constant(3, 0.1));
    Eigen::VectorXd regResiduals(hand.layout.nq);
    const double* regParams[] = {q.data()};
    reg.Evaluate(regParams, regResiduals.data(), nullptr);
    EXPECT_NEAR(regResiduals[2], 0.0, 1e-15);
    EXPECT_NEAR(regResiduals[3], 0.2, 1e-15);
    // A reference twice too long is cut to the joint count, so the residuals are all zero.
    reg.set_q_ref(Eigen::VectorXd::Constant(2 * hand.layout.nq, 0.1));
    reg.Evaluate(regParams, regResiduals.data(), nullptr);
    EXPECT_NEAR(regResiduals.cwiseAbs().maxCoeff(), 0.0, 1e-15);

    // The coupling holds the distal joint at 0.67 of the middle one.
    Eigen::VectorXd coupled = q;
    coupled[hand.layout.distal_q[0]] = 0.67 * coupled[hand.layout.middle_q[0]];
    // Starts at a nonzero value so that an evaluation that wrote nothing would fail the check.
    double r = 1.0;
    const double* params[] = {coupled.data()};
    CoupleCost(hand.layout.middle_q[0], hand.layout.distal_q[0], hand.layout.nq, 1.0).Evaluate(params, &r, nullptr);
    EXPECT_EQ(r, 0.0);
}

// The memo recomputes only for a q that differs in its bytes (a poisoned placement shows it).
TEST(CalibCosts, MemoRunsKinematicsOncePerQ)
{
    SyntheticCalibHand hand = calibengine::test::synthetic_calib_hand("right", 8);
    Data data(hand.model);
    FkMemo memo;
    memo.setup(hand.model, data);
    Eigen::VectorXd q = Eigen::VectorXd::Constant(hand.layout.nq, 0.1);
    memo.ensure(q.data(), static_cast<int>(q.size()));
    ASSERT_TRUE(memo.fk_valid);
    const Eigen::Vector3d placed = data.oMf.back().translation;
    // Overwrites a computed result with an impossible value. If it survives the next ensure, the
    // kinematics did not run again for the same q.
    data.oMf.back().translation.setConstant(9.0);
    memo.ensure(q.data(), static_cast<int>(q.size()));
    EXPECT_EQ(data.oMf.back().translation, Eigen::Vector3d::Constant(9.0));
    memo.ensure_J();
    EXPECT_TRUE(memo.jac_valid);
    // Moves one joint by the smallest representable step. That alone must trigger a recomputation
    // and mark the Jacobians stale, yet the placement returns to within 1e-9 of the original.
    q[0] = std::nextafter(q[0], 1.0);
    memo.ensure(q.data(), static_cast<int>(q.size()));
    EXPECT_FALSE(memo.jac_valid);
    EXPECT_LT((data.oMf.back().translation - placed).norm(), 1e-9);
    memo.invalidate();
    EXPECT_FALSE(memo.fk_valid);
}

TEST(CalibCosts, So3Log)
{
    EXPECT_EQ(so3_log(Eigen::Matrix3d::Identity()), Eigen::Vector3d::Zero());
    // At a half turn the sine of the angle is nearly zero, so the axis cannot be taken from the
    // antisymmetric part of the matrix alone.
    const Eigen::Vector3d halfTurn = so3_log(Eigen::AngleAxisd(kPi, Eigen::Vector3d::UnitX()).toRotationMatrix());
    EXPECT_NEAR(halfTurn.x(), kPi, 1e-12);
    EXPECT_EQ(halfTurn.y(), 0.0);
    EXPECT_EQ(halfTurn.z(), 0.0);
    std::mt19937_64 rng(9);
    std::normal_distribution<double> normal(0.0, 1.0);
    // The angles cover the nearly-zero range, ordinary rotations, and both sides of the region
    // just below pi where precision drops.
    for (const double angle : {1e-10, 1e-7, 0.3, 2.0, kPi - 1e-5, kPi - 1e-7}) {
        for (int k = 0; k < 10; ++k) {
            const Eigen::Vector3d axis = Eigen::Vector3d(normal(rng), normal(rng), normal(rng)).normalized();
            const Eigen::Matrix3d R = Eigen::AngleAxisd(angle, axis).toRotationMatrix();
            const Eigen::Vector3d phi = so3_log(R);
            // Rebuilding the matrix from the logarithm tests axis and angle together; the norm is
            // then compared on its own.
            const Eigen::Matrix3d back = Eigen::AngleAxisd(phi.norm(), phi.normalized()).toRotationMatrix();
            // Near pi, 1/sin(theta) magnifies rounding: a few parts in a million.
            const double tolerance = angle > 3.0 ? 2e-5 : 1e-9;
            EXPECT_LT((back - R).cwiseAbs().maxCoeff(), tolerance) << angle;
            EXPECT_NEAR(phi.norm(), angle, tolerance) << angle;
        }
    }
    // Small angles: the rate map tends to I - W/2 + W^2/12.
    const Eigen::Vector3d tiny(1e-9, 0, 0);
    // For a vector of 1e-9 the quadratic term is about 1e-19, far below the tolerance, so
    // comparing with the first two terms is enough.
    EXPECT_TRUE(so3_right_jacobian_inv(tiny).isApprox(Eigen::Matrix3d::Identity() - 0.5 * skew(tiny), 1e-15));
}

// Every solve evaluates these many times per frame, and the transforms run over whole takes.
TEST(CalibCosts, EvaluationAndTransformsDoNotAllocate)
{
    SyntheticCalibHand hand = calibengine::test::synthetic_calib_hand("left", 7);
    Data data(hand.model);
    FkMemo memo;
    memo.setup(hand.model, data);
    const int nq = hand.layout.nq;
    CoilPoseCost coil(&hand.model, &data, &hand.layout, 1, 200.0, 0.1, &memo);
    QRegCost reg(nq, 0.01);
    CoupleCost couple(hand.layout.middle_q[0], hand.layout.distal_q[0], nq, 1.0);
    ScalarPriorCost prior(3, nq, 1e6, 0.0);
    Eigen::VectorXd q = Eigen::VectorXd::Constant(nq, 0.2);
    const Eigen::VectorXd ref = Eigen::VectorXd::Constant(nq, 0.1);
    // Sized for the regularisation cost, which has one residual per joint; the other costs fill
    // only the leading part of these buffers.
    Eigen::VectorXd r(nq);
    Eigen::MatrixXd J(nq, nq);
    // Fifty frames, with three position values and four quaternion values for each of the five
    // coils. Four components of 0.5 make a unit quaternion.
    Eigen::MatrixXd pos = Eigen::MatrixXd::Constant(50, 15, 0.01);
    Eigen::MatrixXd quats = Eigen::MatrixXd::Constant(50, 20, 0.5);
    FingerTriples rot = FingerTriples::Constant(3.0);

    // Counting starts here, after the buffers have been built. Anything added below that allocates
    // will fail the test.
    const tav::testing::AllocationCounter allocations;
    for (int repeat = 0; repeat < 5; ++repeat) {
        // A changed q makes the memo recompute on each round; otherwise later rounds would only
        // measure the cached path.
        q[0] += 0.01;
        const double* params[] = {q.data()};
        double* jac[] = {J.data()};
        coil.set_target_quat(Eigen::Vector4d(1, 0, 0, 0));
        for (const ceres::CostFunction* cost : {static_cast<const ceres::CostFunction*>(&coil),
                                                static_cast<const ceres::CostFunction*>(&reg),
                                                static_cast<const ceres::CostFunction*>(&couple),
                                                static_cast<const ceres::CostFunction*>(&prior)}) {
            cost->Evaluate(params, r.data(), jac);
            cost->Evaluate(params, r.data(), nullptr);
        }
        reg.set_q_ref(ref);
        // The same object serves as input and output rotation triples, so its contents carry over
        // from one round to the next.
        tx_to_ik_observations(pos, quats, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), rot, "left", &rot);
    }
    EXPECT_EQ(allocations.count(), 0);
}

} // namespace
} // namespace tv_calib

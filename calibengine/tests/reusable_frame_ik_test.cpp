/*
 * Checks the per-frame joint solver against coil poses computed from the hand model itself, so
 * that each target is known to be reachable. The first test solves with all fingers and measures
 * the remaining coil distance. The second solves with one finger and looks at what happens to the
 * joints left out. The third compares answers across weight settings to show which settings amount
 * to the same problem. Hands and poses come from fixed seeds, so the runs are repeatable.
 */
#include "stages/reusable_frame_ik.h"

#include "support/synthetic_hand.h"

#include <gtest/gtest.h>

#include <random>

namespace tv_calib {
namespace {

using calibengine::test::SyntheticCalibHand;

const std::vector<std::string> kAllFingers{"thumb", "index", "middle", "ring", "little"};

struct Frame {
    CoilPositions pos;
    CoilQuats quats;
};

// Runs the model forwards from joint values q to the coil positions and orientations that the
// solver is then asked to explain.
Frame frameOf(SyntheticCalibHand& hand, const Eigen::VectorXd& q)
{
    Frame f;
    calibengine::test::model_coil_poses(hand, q, &f.pos, &f.quats);
    return f;
}

TEST(ReusableFrameIk, JointSolveReachesSyntheticPoses)
{
    SyntheticCalibHand hand = calibengine::test::synthetic_calib_hand("right", 31);
    // The same Data object is handed to the solver and to the forward prediction below. The solved
    // q is stored in a vector of its own before the prediction uses Data again.
    Data data(hand.model);
    // Priors off, so that a pose that obeys the coupling is the exact optimum.
    CalibIkConfig config;
    config.inner_ik.w_reg = 0.0;
    config.inner_ik.w_abd = 0.0;
    config.inner_ik.w_reg_smooth = 0.0;
    config.inner_ik.w_roll = 0.0;
    ReusableFrameIk ik(hand.model, data, hand.layout, config, kAllFingers, false, nullptr, false, false);
    std::mt19937_64 rng(4);
    const Eigen::VectorXd neutral = neutral_q(hand.model);
    int within = 0;
    constexpr int kPoses = 200;
    for (int trial = 0; trial < kPoses; ++trial) {
        // Each trial starts from the neutral pose and not from the previous answer, so one poor
        // solve cannot affect the next.
        const Frame f = frameOf(hand, calibengine::test::random_pose(hand, rng, 0.25));
        const Eigen::VectorXd q = ik.solve(f.pos, f.quats, neutral, nullptr, config.inner_ik.warmup_max_iters);
        CoilPositions got;
        // The targets were made without a base transform, so the prediction uses an identity
        // rotation and a zero translation. Otherwise the two sets of positions could not be
        // compared.
        predict_coil_poses_world(hand.model, data, hand.layout, q, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(),
                                 &got, nullptr);
        // A trial counts when its worst coil is within 1e-4, so one finger that is off fails the
        // whole pose.
        within += (got - f.pos).rowwise().norm().maxCoeff() < 1e-4 ? 1 : 0;
    }
    // 190 of the 200 poses must be reached. The solver is iterative and has a step limit, so a few
    // trials may stop short.
    EXPECT_GE(within, kPoses * 95 / 100);
}

TEST(ReusableFrameIk, HeldAndZeroedJoints)
{
    SyntheticCalibHand hand = calibengine::test::synthetic_calib_hand("left", 32);
    Data data(hand.model);
    const CalibIkConfig config;
    std::mt19937_64 rng(8);
    // Start and target are separate random poses, which gives the index finger a real distance to
    // travel and the held joints nonzero values to keep.
    const Eigen::VectorXd start = calibengine::test::random_pose(hand, rng, 0.2);
    const Frame f = frameOf(hand, calibengine::test::random_pose(hand, rng, 0.2));
    const std::vector<int> index = finger_q_indices(hand.layout, "index");
    const std::vector<int> thumb = finger_q_indices(hand.layout, "thumb");
    const auto in = [](const std::vector<int>& v, int i) { return std::find(v.begin(), v.end(), i) != v.end(); };

    ReusableFrameIk held(hand.model, data, hand.layout, config, {"index"}, false, nullptr, false, false);
    const Eigen::VectorXd q = held.solve(f.pos, f.quats, start, nullptr, -1);
    double indexMove = 0.0;
    for (int i = 0; i < hand.layout.nq; ++i) {
        if (in(thumb, i)) {
            // Thumb joints come back as exactly zero when the thumb is not solved, even though
            // this solver was not asked to zero the others. The remaining unsolved joints stay at
            // their start values within 1e-6.
            EXPECT_EQ(q[i], 0.0) << i;
        } else if (in(index, i)) {
            indexMove = std::max(indexMove, std::abs(q[i] - start[i]));
        } else {
            EXPECT_NEAR(q[i], start[i], 1e-6) << i;
        }
    }
    // Without this check a solver that returned its start pose would pass for every finger but the
    // thumb.
    EXPECT_GT(indexMove, 0.01);

    // The second to last flag changes what unsolved joints get: exact zeros in place of their
    // start values.
    ReusableFrameIk zeroing(hand.model, data, hand.layout, config, {"index"}, false, nullptr, true, false);
    const Eigen::VectorXd z = zeroing.solve(f.pos, f.quats, start, nullptr, -1);
    for (int i = 0; i < hand.layout.nq; ++i) {
        if (!in(index, i)) {
            EXPECT_EQ(z[i], 0.0) << i;
        }
    }
    // A start vector whose length does not fit the model must be refused with an exception.
    EXPECT_THROW(zeroing.solve(f.pos, f.quats, Eigen::VectorXd::Zero(3), nullptr, -1), std::invalid_argument);
}

// Weight settings that must build the same problem give the same answer; others must not.
TEST(ReusableFrameIk, PriorWeightCases)
{
    SyntheticCalibHand hand = calibengine::test::synthetic_calib_hand("right", 33);
    Data data(hand.model);
    std::mt19937_64 rng(12);
    const Eigen::VectorXd target = calibengine::test::random_pose(hand, rng, 0.35);
    const Frame f = frameOf(hand, target);
    const Eigen::VectorXd start = neutral_q(hand.model);
    // Builds a new configuration and solver for each call, so that settings cannot leak from one
    // case to the next. The edit parameter is a plain function pointer, so the lambdas passed in
    // must not capture anything. The result is returned as a vector that outlives the local
    // solver.
    const auto solveWith = [&](void (*edit)(CalibIkConfig&), bool useRef, const Eigen::VectorXd* ref, bool freeAbdRoll) {
        CalibIkConfig config;
        edit(config);
        ReusableFrameIk ik(hand.model, data, hand.layout, config, {"middle"}, useRef, nullptr, false, freeAbdRoll);
        return Eigen::VectorXd(ik.solve(f.pos, f.quats, start, ref, 30));
    };
    const auto same = [](const Eigen::VectorXd& a, const Eigen::VectorXd& b) { return (a - b).cwiseAbs().maxCoeff() < 1e-9; };
    const Eigen::VectorXd abdFromSmooth = solveWith([](CalibIkConfig& c) { c.inner_ik.w_abd = 0.0; }, false, nullptr, false);
    const Eigen::VectorXd abdTwo = solveWith([](CalibIkConfig& c) { c.inner_ik.w_abd = 2.0; }, false, nullptr, false);
    const Eigen::VectorXd abdDefault = solveWith([](CalibIkConfig&) {}, false, nullptr, false);
    // Setting w_abd to zero does not by itself remove the pull on abduction: the answer must equal
    // that for a weight of 2.0.
    EXPECT_TRUE(same(abdFromSmooth, abdTwo));
    EXPECT_FALSE(same(abdDefault, abdTwo));

    // The last flag must have the effect of zeroing these three weights together. w_reg_smooth
    // belongs to the set because zeroing w_abd alone still leaves a pull, as the case above shows.
    const Eigen::VectorXd noPriors = solveWith(
        [](CalibIkConfig& c) { c.inner_ik.w_abd = c.inner_ik.w_reg_smooth = c.inner_ik.w_roll = 0.0; }, false, nullptr,
        false);
    const Eigen::VectorXd freed = solveWith([](CalibIkConfig&) {}, false, nullptr, true);
    EXPECT_TRUE(same(noPriors, freed));
    EXPECT_FALSE(same(noPriors, abdDefault));

    // Smoothing without a reference contributes nothing; with one it pulls towards it.
    const Eigen::VectorXd smoothNoRef = solveWith([](CalibIkConfig&) {}, true, nullptr, false);
    EXPECT_TRUE(same(smoothNoRef, abdDefault));
    const Eigen::VectorXd ref = Eigen::VectorXd::Constant(hand.layout.nq, 0.5);
    const Eigen::VectorXd smoothed = solveWith([](CalibIkConfig&) {}, true, &ref, false);
    // Only the middle finger is solved, so the other joints add the same amount to both distances,
    // and the difference comes from the middle finger moving towards 0.5.
    EXPECT_LT((smoothed - ref).norm(), (abdDefault - ref).norm());
}

} // namespace
} // namespace tv_calib

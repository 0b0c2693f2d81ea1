/*
 * Fits a hand model to coil poses computed from known joint angles and checks the recovered pose,
 * the iteration limits and the weights a solve puts on its cost objects. A sample runs in a fixed
 * order: advance_disturb moves the finger blends, the pinch input is made ready, and solve reads
 * both and changes q in place. As q is start value and result at once, carrying it over links
 * samples into a sequence. The solver also remembers its last mean error and its blends between
 * calls, so the expected numbers depend on the order of the solves before them.
 */
#include "ikengine_solver.h"
#include "support/moving_hand.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace {

using tv_ik::CoilValid;
using tv_ik::IkengineSolver;
using tv_ik::PinchController;
using tv_ik::PinchSolveInput;

constexpr double kSampleS = 1.0 / 120.0;
constexpr CoilValid kAllValid{1, 1, 1, 1, 1};

// Turns a thrown error into its text, so a test can compare it directly. q is passed by reference
// to let the caller check that a refused solve left it alone.
std::string solve_error(IkengineSolver& solver, const tv_ik_test::CoilPoses& t, Eigen::VectorXd& q,
                        const PinchSolveInput* pinch)
{
    try {
        solver.solve(t.positions, t.quats, kAllValid, q, pinch);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

// Fits 500 samples of a moving hand, prepared from measured poses as the handle prepares them.
void expect_round_trip(std::uint8_t handSide)
{
    // Two models of the same hand are needed: truth produces the target poses while hand belongs
    // to the solver, and each is moved to other joint angles along the way.
    const tv_ik::Calibengine calib = tv_ik_test::seed_calibration(handSide);
    tv_ik::HandModel truth = tv_ik_test::seed_hand(handSide);
    tv_ik::HandModel hand = tv_ik_test::seed_hand(handSide);
    const tv_ik::IkConfig config = tv_ik_test::embedded_config();
    IkengineSolver solver(hand, config);
    PinchController pinch(tv_ik::pinch_runtime_config(config.pinch));

    Eigen::VectorXd q = tv_ik_test::moving_q(truth, 0.0);
    double errorSumMm = 0.0;
    int okCount = 0;
    constexpr int kSamples = 500;
    for (int i = 0; i < kSamples; ++i) {
        const tv_ik_test::CoilPoses exact = tv_ik_test::model_coil_poses(truth, tv_ik_test::moving_q(truth, i * kSampleS));
        // Goes backwards from exact poses to what the sensors would report, then lets
        // prepare_target_poses undo it. The check on the positions stops the test if the two steps
        // are not inverse, before the fit could be blamed.
        tv_ik_test::CoilPoses target = tv_ik_test::measured_from_targets(calib, handSide, exact);
        tv_ik::prepare_target_poses(calib, handSide, target.positions, target.quats);
        ASSERT_LT((target.positions - exact.positions).cwiseAbs().maxCoeff(), 1e-12);

        // Must run before the pinch update and the solve, which both use the blends it moves. The
        // first sample has no predecessor, so its step is 0.
        solver.advance_disturb(i == 0 ? 0.0 : kSampleS, q);
        const PinchSolveInput& input = pinch.update(hand, q, false, solver.disturb_blend().data());
        const tv_ik::SolveResult r = solver.solve(target.positions, target.quats, kAllValid, q, &input);
        okCount += r.ok ? 1 : 0;
        EXPECT_LE(solver.last_iteration_limit(), config.max_iters_default);
        // The minimizer tries several poses, so the model is set to the final q before its coils
        // are read. This also leaves it at q for the next sample's pinch update.
        hand.update(q);
        errorSumMm += (hand.coil_positions() - exact.positions).rowwise().norm().mean() * 1000.0;
    }
    EXPECT_EQ(okCount, kSamples);
    EXPECT_LT(errorSumMm / kSamples, 1.0);
}

TEST(IkengineSolver, RoundTripOfAMovingRightHand) { expect_round_trip(tv_ik::kRightHand); }
TEST(IkengineSolver, RoundTripOfAMovingMirroredLeftHand) { expect_round_trip(tv_ik::kLeftHand); }

// The start q lies 0.05 s, or six samples, behind the target, a small but real error to remove.
// Members depend on declaration order: target and q are computed from hand. Tests edit config
// before they build a solver from it.
class SolverTest : public testing::Test {
protected:
    tv_ik::HandModel hand = tv_ik_test::seed_hand(tv_ik::kRightHand);
    tv_ik::IkConfig config = tv_ik_test::embedded_config();
    tv_ik_test::CoilPoses target = tv_ik_test::model_coil_poses(hand, tv_ik_test::moving_q(hand, 0.5));
    Eigen::VectorXd q = tv_ik_test::moving_q(hand, 0.45);
    // A solver with pinch fingers refuses a missing input or vectors of another length, so this
    // gives one entry per configured finger, all with contact weight 0 and thus without pull.
    PinchSolveInput noPinch()
    {
        PinchSolveInput p;
        p.target_gap.assign(config.pinch.fingers.size(), 0.0);
        p.contact_w.assign(config.pinch.fingers.size(), 0.0);
        return p;
    }
};

TEST_F(SolverTest, EdgeCases)
{
    IkengineSolver solver(hand, config);
    const PinchSolveInput pinch = noPinch();

    // All coils invalid: nothing runs and q stays.
    const Eigen::VectorXd before = q;
    const tv_ik::SolveResult none = solver.solve(target.positions, target.quats, CoilValid{}, q, &pinch);
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.solve_ns, 0);
    EXPECT_EQ(q, before);
    // 1e9 is the value before an error has been measured; a solve without valid coils must leave
    // it, or the next one would not use the default count.
    EXPECT_EQ(solver.last_mean_err_mm(), 1e9);

    // First solve uses the default count; the next one follows the schedule.
    EXPECT_TRUE(solver.solve(target.positions, target.quats, kAllValid, q, &pinch).ok);
    EXPECT_EQ(solver.last_iteration_limit(), 4);
    EXPECT_LT(solver.last_mean_err_mm(), 5.0);
    solver.solve(target.positions, target.quats, kAllValid, q, &pinch);
    // The first solve left a small mean error, so the schedule drops from 4 iterations to 2. A cap
    // can lower this, as 1 does next, but a cap of 9 does not raise it.
    EXPECT_EQ(solver.last_iteration_limit(), 2);
    solver.set_iteration_cap(1);
    solver.solve(target.positions, target.quats, kAllValid, q, &pinch);
    EXPECT_EQ(solver.last_iteration_limit(), 1);
    solver.set_iteration_cap(9);
    solver.solve(target.positions, target.quats, kAllValid, q, &pinch);
    EXPECT_EQ(solver.last_iteration_limit(), 2);

    // Errors, none of which runs the minimizer.
    Eigen::VectorXd shortQ = Eigen::VectorXd::Zero(25);
    EXPECT_EQ(solve_error(solver, target, shortQ, &pinch), "ik: q size mismatch");
    EXPECT_EQ(solve_error(solver, target, q, nullptr), "ik: pinch residual requires PinchSolveInput");
    PinchSolveInput shortPinch = pinch;
    shortPinch.target_gap.pop_back();
    const Eigen::VectorXd kept = q;
    EXPECT_EQ(solve_error(solver, target, q, &shortPinch), "ik: pinch vector size mismatch");
    // The size check has to come before anything is written to q, since the caller keeps using it
    // after the error.
    EXPECT_EQ(q, kept);
    // The solver stays usable.
    EXPECT_TRUE(solver.solve(target.positions, target.quats, kAllValid, q, &pinch).ok);
}

TEST_F(SolverTest, DisturbedFingersLeaveTheScheduleAndBlend)
{
    config.max_iters_small_err = 1;
    IkengineSolver solver(hand, config);
    const PinchSolveInput pinch = noPinch();
    // Every valid coil out of the schedule: the error counts as 0, so the next solve uses N_small.
    for (int f = 0; f < tv_ik::kFingerCount; ++f) {
        EXPECT_TRUE(solver.set_finger_disturbed(f, true));
    }
    EXPECT_FALSE(solver.set_finger_disturbed(5, true));
    solver.advance_disturb(kSampleS, q);
    EXPECT_FALSE(solver.finger_counts_in_schedule(2));
    EXPECT_FALSE(solver.finger_counts_in_schedule(7));
    solver.solve(target.positions, target.quats, kAllValid, q, &pinch);
    // Although this is the first solve, the limit is not the default 4 seen in EdgeCases. The mean
    // over no counting finger is 0, which replaces the initial 1e9.
    EXPECT_EQ(solver.last_iteration_limit(), 1); // blending
    EXPECT_EQ(solver.last_mean_err_mm(), 0.0);

    solver.reset_continuous_state();
    EXPECT_TRUE(solver.finger_counts_in_schedule(2));
    EXPECT_EQ(solver.disturb_blend()[2], 0.0);
    solver.solve(target.positions, target.quats, kAllValid, q, &pinch);
    // The reset clears marks and blends, but it does not bring back the default count for the next
    // solve.
    EXPECT_EQ(solver.last_iteration_limit(), 1);

    double a = 0, b = 0, c = 0;
    std::uint8_t d = 0, e = 0;
    solver.test_write_continuous(0.25, 0.5, 0.75, 1, 1);
    solver.test_read_continuous(&a, &b, &c, &d, &e);
    EXPECT_EQ(a, 0.25);
    EXPECT_EQ(b, 0.5);
    EXPECT_EQ(c, 0.75);
    EXPECT_EQ(d, 1);
    EXPECT_EQ(e, 1);
    // Null outputs have to be skipped, so a caller can ask for some of the values only.
    solver.test_read_continuous(nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST_F(SolverTest, DisturbedFingerHoldsItsPoseAgainstAWrongCoil)
{
    IkengineSolver solver(hand, config);
    const PinchSolveInput pinch = noPinch();
    Eigen::VectorXd start = tv_ik_test::moving_q(hand, 0.5);
    // The index coil jumps 3 cm while its finger is marked disturbed: the entry hold keeps the finger.
    tv_ik_test::CoilPoses jumped = target;
    jumped.positions(1, 1) += 0.03;
    q = start;
    solver.set_finger_disturbed(1, true);
    solver.advance_disturb(kSampleS, q);
    solver.solve(jumped.positions, jumped.quats, kAllValid, q, &pinch);
    hand.update(q);
    const Eigen::Vector3d held = hand.coil_positions().row(1).transpose();

    // The comparison needs a solver without any disturbed finger, started from the same pose on
    // the same jumped target. The held finger must then show less than half of its error.
    IkengineSolver plain(hand, config);
    Eigen::VectorXd q2 = start;
    plain.solve(jumped.positions, jumped.quats, kAllValid, q2, &pinch);
    hand.update(q2);
    const Eigen::Vector3d followed = hand.coil_positions().row(1).transpose();
    const Eigen::Vector3d truthIndex = target.positions.row(1).transpose();
    EXPECT_LT((held - truthIndex).norm(), 0.5 * (followed - truthIndex).norm());
}

TEST_F(SolverTest, ConstructionErrors)
{
    struct Case {
        void (*edit)(tv_ik::IkConfig&);
        const char* error;
    } const cases[] = {
        {[](tv_ik::IkConfig& c) { c.delta_pos = 0.1; },
         "ik: Huber (delta_pos/rot > 0) not supported; use reuse path with delta<=0"},
        {[](tv_ik::IkConfig& c) {
             c.pinch.enabled = true;
             c.pinch.fingers.clear();
         },
         "ik: pinch.enabled but fingers empty"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps one edit from carrying over and raising the wrong error
        // in the next.
        tv_ik::IkConfig edited = config;
        c.edit(edited);
        try {
            IkengineSolver solver(hand, edited);
            ADD_FAILURE() << c.error;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
    tv_ik::IkConfig noFingers = config;
    noFingers.pinch.fingers.clear();
    IkengineSolver solver(hand, noFingers);
    // An empty finger list is accepted while pinch is off, so the error has to come when it is
    // switched on. Such a solver has no pinch residual and therefore takes a null input.
    EXPECT_THROW(solver.set_pinch_enabled(true), std::runtime_error);
    EXPECT_TRUE(solver.solve(target.positions, target.quats, kAllValid, q, nullptr).ok);
}

} // namespace

namespace {

// How one sample's weights reach the residual blocks.
TEST_F(SolverTest, PerSampleWeights)
{
    config.pinch.fingers = {"index", "middle"};
    config.disturb.pinch_enabled = true;
    config.disturb.entry_hold_enabled = true;
    IkengineSolver solver(hand, config);
    PinchSolveInput pinch;
    pinch.target_gap = {0.01, 0.02};
    pinch.contact_w = {0.5, 0.8};
    pinch.thumb_trust = 0.65;
    pinch.w_eff = 400.0;

    solver.solve(target.positions, target.quats, kAllValid, q, &pinch);
    // Refers to the solver's own cost object, so the checks after the second solve see its new
    // weights through the same name.
    const tv_ik::CombinedCoilPoseCost& coil = *solver.coil_cost();
    EXPECT_EQ(coil.coil_enable, (std::array<double, 5>{0.65, 1, 1, 1, 1}));
    EXPECT_EQ(coil.pos_scale, (std::array<double, 5>{1, 1, 1, 1, 1}));
    // Pinch switched off: no partner pulls; the pull weight still follows w_eff.
    EXPECT_EQ(solver.pinch_cost()->weights, (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(solver.pinch_cost()->targets, (std::vector<double>{0.01, 0.02}));
    EXPECT_DOUBLE_EQ(solver.pinch_cost()->sqrt_w(), 20.0);

    // Middle disturbed (entry hold running): full disturbed position weight at once, rotation
    // weight by the blend, and the disturbed pinch switch brings its pair in by the blend.
    solver.set_finger_disturbed(2, true);
    solver.advance_disturb(kSampleS, q);
    // One step must leave the blend strictly between 0 and 1; at either end the checks below could
    // not tell a blended weight from a switched one.
    const double b = solver.disturb_blend()[2];
    ASSERT_GT(b, 0.0);
    ASSERT_LT(b, 1.0);
    solver.solve(target.positions, target.quats, CoilValid{0, 1, 1, 1, 1}, q, &pinch);
    EXPECT_EQ(coil.coil_enable[0], 0.0); // an invalid thumb, whatever its trust
    // The position weight is computed with a blend of 1.0 and the rotation weight with b, which is
    // how the immediate and the gradual change are told apart.
    EXPECT_DOUBLE_EQ(coil.pos_scale[2], tv_ik::disturb_pos_sqrt_scale(config.w_pos, 1.0, config.disturb.w_pos));
    EXPECT_DOUBLE_EQ(coil.rot_scale[2], tv_ik::disturb_pos_sqrt_scale(config.w_rot, b, config.disturb.w_rot));
    EXPECT_EQ(coil.pos_scale[1], 1.0);
    EXPECT_EQ(solver.pinch_cost()->weights[0], 0.0);
    EXPECT_DOUBLE_EQ(solver.pinch_cost()->weights[1], b * 0.8);
    const int middleDistal = tv_ik::joint_q_index(hand, "middle_distal_joint");
    const double holdW = tv_ik::disturb_entry_hold_w(kSampleS, 0.2, config.disturb.entry_hold_w0, config.disturb.entry_hold_w1);
    // The hold weight is taken one sample after entry, since advance_disturb ran once. It stands
    // alone here, with no smoothing part added.
    EXPECT_DOUBLE_EQ(solver.reg_prev_cost()->sqrt_w[middleDistal], std::sqrt(holdW));
    EXPECT_DOUBLE_EQ(solver.soft_neg_cost()->scale[1], 1.0 - b); // middle distal limit off when disturbed
    EXPECT_EQ(solver.soft_neg_cost()->scale[0], 1.0);
}

TEST_F(SolverTest, FistAndCurlPriors)
{
    // The entry hold writes weights into the same previous-pose prior that this test reads, so it
    // is kept out.
    config.disturb.entry_hold_enabled = false;
    IkengineSolver solver(hand, config);
    const PinchSolveInput pinch = noPinch();
    const auto index = [&](const char* joint) { return tv_ik::joint_q_index(hand, joint); };
    const std::vector<double>& s = solver.smooth_sqrt_w();
    const double deg = tv_ik::kDegToRad;

    // Proximal at 70 degrees with the fist blend at 0.5: the mean of the normal (60..80, w_abd 1)
    // and disturbed (30..80, w_abd 2.5) fist parameters.
    Eigen::VectorXd prev = q;
    prev[index("index_proximal_joint")] = 70 * deg;
    prev[index("index_abduction_joint")] = 0.1;
    solver.test_write_continuous(0.0, 0.0, 0.5, 0, 0);
    Eigen::VectorXd qs = prev;
    solver.solve(target.positions, target.quats, kAllValid, qs, &pinch);
    const tv_ik::QRegularizationCost& prior = *solver.reg_prev_cost();
    // The blended start is (60 + 30) / 2 = 45 degrees, so g = (25 / 35)^2, about 0.51. The
    // abduction weight is (1 + 2.5) / 2 = 1.75, which adds about 0.89 to the squared smoothing
    // weight and pulls that joint toward 0. The proximal joint is pulled toward its upper bound
    // instead.
    const double g = std::pow((70.0 - 45.0) / (80.0 - 45.0), 2);
    const int abd = index("index_abduction_joint");
    const double a2 = s[abd] * s[abd];
    EXPECT_NEAR(prior.sqrt_w[abd], std::sqrt(a2 + g * 1.75), 1e-12);
    EXPECT_NEAR(prior.ref[abd], a2 * 0.1 / (a2 + g * 1.75), 1e-12);
    const int flex = index("index_proximal_joint");
    EXPECT_NEAR(prior.sqrt_w[flex], std::sqrt(s[flex] * s[flex] + g * 0.025), 1e-12);
    EXPECT_NEAR(prior.ref[flex], (s[flex] * s[flex] * prev[flex] + g * 0.025 * hand.upper_bounds()[flex]) /
                                     (s[flex] * s[flex] + g * 0.025), 1e-12);

    // Without the disturbed fist, 50 degrees is below the normal start: no prior at all.
    solver.test_write_continuous(0.0, 0.0, 0.0, 0, 0);
    prev[flex] = 50 * deg;
    qs = prev;
    solver.solve(target.positions, target.quats, kAllValid, qs, &pinch);
    // Exact equality also shows that a solve starts again from the smoothing weights and the
    // previous pose, and does not stack on the priors of the solve before.
    EXPECT_EQ(prior.sqrt_w[abd], s[abd]);
    EXPECT_EQ(prior.ref[abd], prev[abd]);

    // Curl: a disturbed index pulls its middle joint toward 1.2 x proximal by at most the
    // entry step, weighted by the blend.
    solver.set_finger_disturbed(1, true);
    solver.advance_disturb(kSampleS, prev);
    const double b = solver.disturb_blend()[1];
    const int mid = index("index_middle_joint");
    prev[mid] = 0.2;
    qs = prev;
    solver.solve(target.positions, target.quats, kAllValid, qs, &pinch);
    // 1.2 * 50 degrees is 60 degrees, or 1.05 rad, so the step limit decides and the target is
    // 0.22. The expected reference is the weighted mean of the previous angle and this target.
    const double curlTarget = 0.2 + 0.02; // 1.2 * 50 deg is far above
    const double w = b * config.disturb.curl.w;
    EXPECT_NEAR(prior.ref[mid], (s[mid] * s[mid] * 0.2 + w * curlTarget) / (s[mid] * s[mid] + w), 1e-12);
    EXPECT_NEAR(prior.sqrt_w[mid], std::sqrt(s[mid] * s[mid] + w), 1e-12);
}

TEST_F(SolverTest, EqualIterationCountsKeepNoScheduleError)
{
    config.max_iters_default = config.max_iters_small_err = config.max_iters_mid_err = 3;
    IkengineSolver solver(hand, config);
    const PinchSolveInput pinch = noPinch();
    solver.solve(target.positions, target.quats, kAllValid, q, &pinch);
    // With three equal counts the error could not change the choice, so it is not measured and
    // keeps its initial value.
    EXPECT_EQ(solver.last_mean_err_mm(), 1e9);
    EXPECT_EQ(solver.last_iteration_limit(), 3);
}

} // namespace

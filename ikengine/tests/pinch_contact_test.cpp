/*
 * Drives the pinch code from a raw thumb-to-finger distance up to the values handed to the solver.
 * The detector turns one distance into a weight, and the controller compares four of them, picks
 * at most one winner and derives its gap, weight and thumb trust. Most controller cases write
 * distances straight into the controller and call decide, which leaves the hand model out; one
 * goes through update to measure real fingertips. The controller carries its last winner and trust
 * from call to call, so the order of decide calls within a test matters.
 */
#include "pinch_contact.h"
#include "support/moving_hand.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <stdexcept>

namespace {

using tv_ik::FingerPairContactDetector;
using tv_ik::PinchController;
using tv_ik::PinchStop;

// Enabled is set before the conversion, so the runtime values derive from a section that is
// switched on.
tv_ik::PinchConfig shipped_pinch()
{
    tv_ik::PinchConfig p = tv_ik_test::embedded_config().pinch;
    p.enabled = true;
    return tv_ik::pinch_runtime_config(p);
}

TEST(PinchContact, DetectorWeights)
{
    // The weight is a smoothstep from 0 at 60 mm to 1 at 10 mm. At 20 mm, t = (0.06 - 0.02) / 0.05
    // = 0.8 and 3t² - 2t³ = 0.896.
    const FingerPairContactDetector d(0.06, 0.01);
    struct Case {
        double distanceM, weight;
    } const cases[] = {{0.06, 0.0}, {0.2, 0.0}, {0.01, 1.0}, {0.0, 1.0}, {0.035, 0.5}, {0.02, 0.896}};
    for (const Case& c : cases) {
        EXPECT_NEAR(d.weight(c.distanceM), c.weight, 1e-12) << c.distanceM;
    }
    EXPECT_EQ(d.update(std::nan("")).weight, 0.0);
    // A negative distance lies below the near limit, where the ramp alone would saturate at 1, so
    // update has to reject it itself.
    EXPECT_EQ(d.update(-0.001).weight, 0.0);

    struct Bad {
        double far, near;
        const char* error;
    } const bad[] = {{0.0, 0.0, "pinch: d_far_m must be > 0"},
                     {0.06, 0.06, "pinch: d_near_m must be >=0 and < d_far_m"},
                     {0.06, -0.01, "pinch: d_near_m must be >=0 and < d_far_m"},
                     {0.06, 0.05995, "pinch: d_far_m - d_near_m must be >= 1e-4"}};
    // The first row breaks both range rules and expects the far-distance message, which fixes the
    // order of the checks. The last leaves a span of 5e-5, below the 1e-4 minimum.
    for (const Bad& b : bad) {
        try {
            FingerPairContactDetector(b.far, b.near);
            ADD_FAILURE() << b.error;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), b.error);
        }
    }
}

TEST(PinchContact, ControllerChoosesOneWinnerWithHysteresis)
{
    tv_ik::PinchConfig config = shipped_pinch();
    config.d_wta_margin_m = 0.005;
    PinchController c(config);

    // Distances run index, middle, ring, little. With index holding the pinch, middle must be more
    // than 5 mm closer to take over: 0.030 - 0.028 is not enough, 0.030 - 0.024 is.
    c.distances = {0.03, 0.028, 0.2, 0.2};
    c.last_winner = 0;
    EXPECT_EQ(c.decide(nullptr).winner, 0); // 2 mm closer is within the margin
    c.distances = {0.03, 0.024, 0.2, 0.2};
    const tv_ik::PinchSolveInput& out = c.decide(nullptr);
    EXPECT_EQ(out.winner, 1);
    // Index is still within reach at 30 mm, but the loser's outputs must be zero so that a single
    // pair is pulled together.
    EXPECT_EQ(out.target_gap[0], 0.0);
    EXPECT_EQ(out.contact_w[0], 0.0);
    EXPECT_GT(out.contact_w[1], 0.0);

    // Nobody in reach: no winner, cleared outputs, trust moves 10 % back toward 1.
    const double trust = c.trust_state;
    c.distances = {0.2, 0.2, 0.2, 0.2};
    c.decide(nullptr);
    EXPECT_EQ(c.out.winner, -1);
    EXPECT_FALSE(c.last_winner.has_value());
    EXPECT_TRUE(std::all_of(c.out.target_gap.begin(), c.out.target_gap.end(), [](double v) { return v == 0.0; }));
    EXPECT_DOUBLE_EQ(c.out.thumb_trust, trust + 0.1 * (1.0 - trust));
}

TEST(PinchContact, ShippedNumbers)
{
    PinchController c(shipped_pinch());
    c.distances = {0.2, 0.02, 0.2, 0.2};
    const tv_ik::PinchSolveInput& out = c.decide(nullptr);
    EXPECT_EQ(out.winner, 1);
    // The 0.896 weight times an alpha limit of 0.2 gives 0.1792, and the commanded gap is 0.02 *
    // (1 - 0.1792) = 0.016416.
    EXPECT_NEAR(out.winner_w, 0.896, 1e-12);
    EXPECT_NEAR(out.winner_a, 0.1792, 1e-12);
    EXPECT_NEAR(out.target_gap[1], 0.016416, 1e-12);
    EXPECT_EQ(out.w_eff, 135.0); // 20 mm is beyond the refine distance
    EXPECT_NEAR(out.thumb_trust, 1.0 + 0.1 * (0.65 - 1.0), 1e-12);

    // The refine ramp is a smoothstep too: t = (0.005 - 0.003) / 0.005 = 0.4 gives 0.352, so the
    // scale is 1 + 10 * 0.352 = 4.52. At zero distance it reaches 1 + 10, and with no gain it
    // stays 1.
    EXPECT_NEAR(tv_ik::pinch_contact_w_scale(0.003, 0.005, 0.0, 10.0) * 135.0, 610.2, 1e-9);
    EXPECT_EQ(tv_ik::pinch_contact_w_scale(0.0, 0.005, 0.0, 10.0), 11.0);
    EXPECT_EQ(tv_ik::pinch_contact_w_scale(0.003, 0.005, 0.0, 0.0), 1.0);
    EXPECT_NEAR(tv_ik::pinch_frame_cmd_gap(0.02, 0.0, 0.896, 0.2), 0.016416, 1e-12);

    // A disturbed thumb: no pair pinches and the trust is 1 for that sample only.
    const double blend[5] = {0.3, 0.0, 0.0, 0.0, 0.0};
    c.decide(blend);
    EXPECT_EQ(c.out.winner, -1);
    EXPECT_EQ(c.out.thumb_trust, 1.0);
    // The stored trust stays below 1, so the override in the output does not reset the smoothing.
    EXPECT_LT(c.trust_state, 1.0);
    // A disturbed partner drops out only its own pair.
    const double middleBlend[5] = {0.0, 0.0, 0.5, 0.0, 0.0};
    // Blend has five entries starting at the thumb while distances has four starting at the index,
    // so blend[2] and distances[1] both mean middle.
    c.distances = {0.2, 0.02, 0.03, 0.2};
    EXPECT_EQ(c.decide(middleBlend).winner, 2); // ring, though middle is closer
}

TEST(PinchContact, ControllerMeasuresTipsOnTheModel)
{
    tv_ik::HandModel hand = tv_ik_test::seed_hand(tv_ik::kRightHand);
    PinchController c(shipped_pinch());
    const Eigen::VectorXd q = tv_ik_test::moving_q(hand, 0.2);
    c.update(hand, q, false, nullptr);
    const Eigen::Vector3d thumb = hand.data().oMf[hand.tip_fid(0)].translation;
    // Pair 2 is tip 3 because the thumb takes tip 0.
    EXPECT_DOUBLE_EQ(c.distances[2], (thumb - hand.data().oMf[hand.tip_fid(3)].translation).norm()); // ring
}

TEST(PinchContact, ControllerChecks)
{
    struct Case {
        void (*edit)(tv_ik::PinchConfig&);
        const char* error;
    } const cases[] = {
        {[](tv_ik::PinchConfig& p) { p.fingers.clear(); }, "PinchController: fingers empty"},
        {[](tv_ik::PinchConfig& p) { p.d_contact_m = -1; }, "PinchController: d_contact_m must be >= 0"},
        {[](tv_ik::PinchConfig& p) { p.alpha_max = 0; }, "PinchController: alpha_max must be in (0, 1]"},
        {[](tv_ik::PinchConfig& p) { p.refine_gain = -1; }, "PinchController: refine_gain must be >= 0"},
        {[](tv_ik::PinchConfig& p) { p.d_refine_m = 0; },
         "PinchController: d_refine_m must be > d_contact_m when refine_gain > 0"},
        {[](tv_ik::PinchConfig& p) { p.fingers = {"index", "pinky"}; }, "unknown finger pinky"},
        {[](tv_ik::PinchConfig& p) { p.d_far_m = 0.0; }, "pinch: d_far_m must be > 0"},
    };
    for (const Case& c : cases) {
        // A fresh copy per case keeps one broken field from hiding the next.
        tv_ik::PinchConfig p = shipped_pinch();
        c.edit(p);
        try {
            PinchController controller(p);
            ADD_FAILURE() << c.error;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

TEST(PinchContact, StopReasons)
{
    struct Case {
        double d0, dCmd, dFinal;
        PinchStop stop;
        const char* name;
    } const cases[] = {{10, 8, 9.9, PinchStop::ceres_short, "ceres_short"},
                       {10, 8, 8.2, PinchStop::cmd_lag, "cmd_lag"},
                       {10, 8, 0.3, PinchStop::at_contact, "at_contact"},
                       {10, 8, 7, PinchStop::closer_than_cmd, "closer_than_cmd"},
                       {10, 0.4, 0.6, PinchStop::tracking, "tracking"}};
    // The last two arguments act as contact distance 0 and tolerance 0.5. A final 0.3 is below the
    // command of 8 just as 7 is, yet reports contact, so contact takes precedence. 8.2 against 8
    // and 0.6 against 0.4 miss by the same 0.2, but the first is lag and the second tracking.
    for (const Case& c : cases) {
        const PinchStop stop = tv_ik::pinch_stop_reason(c.d0, c.dCmd, c.dFinal, 0.0, 0.5);
        EXPECT_EQ(stop, c.stop) << c.name;
        EXPECT_STREQ(tv_ik::pinch_stop_name(stop), c.name);
    }
    EXPECT_STREQ(tv_ik::pinch_stop_name(static_cast<PinchStop>(7)), "tracking");
}

} // namespace

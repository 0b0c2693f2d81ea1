/*
 * Steps the per-finger disturbance state through time and checks its blends, flags and helper
 * curves against worked values. A command set with set_cmd takes effect over later advance calls,
 * which raise or lower the blend and update the flags that the tests read. Fist blends are
 * advanced separately towards their own targets.
 */
#include "finger_disturb.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using tv_ik::FingerDisturbState;

constexpr double kDt = 1.0 / 120.0;

TEST(FingerDisturb, EntryAbortAndLeaveTimeline)
{
    FingerDisturbState s;
    s.leave_s = 1.0;
    ASSERT_TRUE(s.set_cmd(1, true));
    for (int i = 1; i <= 5; ++i) {
        s.advance(kDt);
        EXPECT_EQ(s.entered[1], i == 5) << i; // timer 0.0417 s >= 0.04 s at the fifth sample
        EXPECT_FALSE(s.counts_in_schedule[1]);
    }
    // Each sample adds (1/120) / 0.04 = 0.2083, so five would give 1.04; the blend stops at
    // exactly 1.
    EXPECT_EQ(s.blend[1], 1.0);

    // Leaving after a completed entry: 1/120 per sample, one second from 1 to 0.
    s.set_cmd(1, false);
    s.advance(kDt);
    EXPECT_NEAR(s.blend[1], 1.0 - 1.0 / 120.0, 1e-12);
    // Starts at 1 because the advance above already took one falling sample.
    int samples = 1;
    while (s.blend[1] > 0.0) {
        s.advance(kDt);
        ++samples;
        // Bounds the loop, so a blend that never reaches 0 fails the test instead of hanging it.
        ASSERT_LT(samples, 130);
    }
    EXPECT_NEAR(samples, 120, 1);
    EXPECT_TRUE(s.released[1]);
    EXPECT_FALSE(s.entered[1]);
    EXPECT_FALSE(s.counts_in_schedule[1]);
    s.advance(kDt);
    EXPECT_TRUE(s.counts_in_schedule[1]); // one sample after reaching 0

    // Aborted entry (two samples on): falls back at the rise rate.
    s.set_cmd(2, true);
    s.advance(kDt);
    s.advance(kDt);
    const double peak = s.blend[2];
    s.set_cmd(2, false);
    s.advance(kDt);
    // Two samples reach 0.4167 and the next takes off 0.2083; the one-second leave rate would take
    // off only 0.0083.
    EXPECT_NEAR(peak - s.blend[2], kDt / 0.04, 1e-12);
}

TEST(FingerDisturb, EdgeCases)
{
    FingerDisturbState s;
    EXPECT_FALSE(s.set_cmd(5, true));
    EXPECT_FALSE(s.set_cmd(-1, true));
    EXPECT_EQ(s.cmd, (std::array<bool, 5>{}));

    s.set_cmd(0, true);
    // With a one-second entry the blend equals the seconds counted, so the cap on long steps can
    // be read directly.
    s.enter_s = 1.0;
    s.advance(5.0); // a pause counts as 0.1 s
    EXPECT_NEAR(s.blend[0], 0.1, 1e-12);
    s.advance(-1.0);
    EXPECT_NEAR(s.blend[0], 0.1, 1e-12);
    s.advance(std::nan("")); // counts as no time rather than poisoning the blend
    s.advance_fist({1.0, 1.0, 1.0, 1.0}, std::nan(""));
    EXPECT_NEAR(s.blend[0], 0.1, 1e-12);
    EXPECT_EQ(s.fist_blend[0], 0.0);
    s.enter_s = 0.0; // falls back to 0.04 s
    s.advance(0.01);
    // 0.01 / 0.04 adds 0.25 to the 0.1 already there.
    EXPECT_NEAR(s.blend[0], 0.35, 1e-12);

    s.fist_s = 0.2;
    s.advance_fist({1.0, 0.0, 0.5, 2.0}, 0.05);
    EXPECT_EQ(s.fist_blend, (std::array<double, 4>{0.25, 0.0, 0.25, 0.25}));
    // The 5 s step counts as 0.1 s, so each blend may move by 0.1 / 0.2 = 0.5: the first goes from
    // 0.25 to 0.75, while the third stops at its target of 0.5.
    s.advance_fist({1.0, 0.0, 0.5, 2.0}, 5.0);
    EXPECT_EQ(s.fist_blend, (std::array<double, 4>{0.75, 0.0, 0.5, 0.75}));

    s.reset();
    EXPECT_EQ(s.blend, (std::array<double, 5>{}));
    EXPECT_EQ(s.fist_blend, (std::array<double, 4>{}));
    EXPECT_EQ(s.released, (std::array<bool, 5>{true, true, true, true, true}));
    // Reset clears progress but keeps the configured durations.
    EXPECT_EQ(s.fist_s, 0.2);
}

TEST(FingerDisturb, BlendCurves)
{
    EXPECT_EQ(tv_ik::disturb_pos_sqrt_scale(0.0, 0.5, 5.0), 0.0);
    EXPECT_DOUBLE_EQ(tv_ik::disturb_pos_sqrt_scale(220.0, 1.0, 5.0), std::sqrt(5.0 / 220.0));
    // Fits a linear mix from the first argument to the third: 4 taken halfway to 0 is 2, and the
    // root of 2 / 4 is the scale.
    EXPECT_DOUBLE_EQ(tv_ik::disturb_pos_sqrt_scale(4.0, 0.5, 0.0), std::sqrt(0.5));
    EXPECT_EQ(tv_ik::disturb_entry_hold_w(0.1, 0.0, 10.0, 0.15), 0.15);
    // Halfway through the 0.2 s hold, the weight is halfway from 10 down to 0.
    EXPECT_DOUBLE_EQ(tv_ik::disturb_entry_hold_w(0.1, 0.2, 10.0, 0.0), 5.0);
    EXPECT_NEAR(tv_ik::disturb_entry_hold_w(0.5, 0.2, 10.0, 0.15), 0.15, 1e-12);
    EXPECT_TRUE(tv_ik::disturb_in_entry_hold(true, 0.2, 0.2));
    EXPECT_FALSE(tv_ik::disturb_in_entry_hold(true, 0.21, 0.2));
    EXPECT_FALSE(tv_ik::disturb_in_entry_hold(false, 0.0, 0.2));
    EXPECT_FALSE(tv_ik::disturb_in_entry_hold(true, 0.0, 0.0));
    EXPECT_DOUBLE_EQ(tv_ik::disturb_curl_q(0.1, 1.0, 1.2, 0.02), 0.12);
    EXPECT_DOUBLE_EQ(tv_ik::disturb_curl_q(0.1, 1.0, 1.2, 0.08), 0.18);
    // Here the step is cut short: 0.1 + 0.08 would be 0.18, but 0.1 * 1.2 = 0.12 limits it. A
    // negative step, as below, leaves the angle unchanged.
    EXPECT_DOUBLE_EQ(tv_ik::disturb_curl_q(0.1, 0.1, 1.2, 0.08), 0.12);
    EXPECT_DOUBLE_EQ(tv_ik::disturb_curl_q(0.1, 1.0, 1.2, -1.0), 0.1);
}

} // namespace

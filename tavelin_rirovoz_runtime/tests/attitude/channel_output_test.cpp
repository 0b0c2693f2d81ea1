/*
 * Checks the rules for a channel's output: which positions lie in the wrong half space, how
 * velocity is estimated, and how a hold repeats an earlier pose. ChannelState carries the history:
 * rememberSolvePose and rememberOutput fill it, the velocity estimate reads the last output, and a
 * successful hold rewrites that output with the new time.
 */
#include "attitude/channel_output.h"

#include "api/channel_state.h"
#include "tavelin_magsensor/frame.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tavelin_magsensor;

// A finger must be both behind and below to be wrong. The forearm needs y strictly under 0. The
// thumb's wrong side mirrors with the hand, x = 5 for the right and x = -5 for the left at z = 20,
// but at z = 10 the side is not judged.
TEST(ChannelOutput, HalfSpaceOfEachChannel)
{
    struct Case {
        const char* name;
        int channel;
        Eigen::Vector3d positionMm;
        bool leftHand;
        bool wrong;
    } const kCases[] = {
        {"index below the palm plane and behind", 1, {0, 5, 3}, false, true},
        {"index ahead", 1, {0, 50, 3}, false, false},
        {"little behind but below", 4, {0, 5, -3}, false, false},
        {"ring far behind", 3, {0, -71, -20}, true, true},
        {"forearm at y 0", 5, {0, 0, -20}, false, true},
        {"forearm just behind", 5, {0, -0.1, -20}, false, false},
        {"right thumb up on the palm's far side", 0, {5, 0, 20}, false, true},
        {"left thumb there is fine", 0, {5, 0, 20}, true, false},
        {"left thumb up on its far side", 0, {-5, 0, 20}, true, true},
        {"thumb too far back", 0, {-5, -70.5, 0}, false, true},
        {"thumb low on the wrong side", 0, {5, 0, 10}, false, false},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(wrongHalfSpace(c.channel, c.positionMm, c.leftHand), c.wrong) << c.name;
    }
}

// The limit behind is inclusive: y = -70 passes and -70.1 fails. A NaN coordinate is implausible.
TEST(ChannelOutput, ThumbPlausibility)
{
    EXPECT_TRUE(thumbPositionPlausible({-5, 0, 20}, false));
    EXPECT_FALSE(thumbPositionPlausible({5, 0, 20}, false));
    EXPECT_TRUE(thumbPositionPlausible({5, -70, 10}, false));
    EXPECT_FALSE(thumbPositionPlausible({5, -70.1, 0}, true));
    EXPECT_FALSE(thumbPositionPlausible({std::nan(""), 0, 0}, true));
}

// The new quotient weighs 0.35 and the previous velocity 0.65. Moving 1 mm in 8 ms is 125 mm/s, so
// 43.75 comes out; an old 10 mm/s with no movement leaves 6.5.
TEST(ChannelOutput, VelocityBlendsTheNewDifferenceQuotient)
{
    ChannelState state;
    state.lastOutput.valid = 1;
    state.lastOutput.timeMs = 1000;
    struct Case {
        const char* name;
        std::uint32_t timeMs;
        double expectedX;
    } const kCases[] = {
        {"8 ms, 1 mm", 1008, 0.35 * 1.0 / 0.008},
        {"200 ms", 1200, 0.35 * 1.0 / 0.2},
        {"gap over 200 ms", 1201, 0.0},
        {"same time", 1000, 0.0},
        {"time goes back", 990, 0.0},
    };
    for (const Case& c : kCases) {
        EXPECT_NEAR(estimateVelocity({1, 0, 0}, c.timeMs, state).x(), c.expectedX, 1e-12) << c.name;
    }
    state.lastOutput.velocityMmS[1] = 10.0;
    EXPECT_NEAR(estimateVelocity({0, 0, 0}, 1008, state).y(), 6.5, 1e-12);
    state.lastOutput.valid = 0;
    EXPECT_EQ(estimateVelocity({1, 0, 0}, 1008, state).x(), 0.0);
}

TEST(ChannelOutput, HoldsRepeatTheLastPoseOrDecline)
{
    ChannelState state;
    FrameChannel block{};
    block.quat[3] = 1.0;
    block.confidence = 1.0f;
    // With nothing remembered, both holds decline and leave the block invalid.
    EXPECT_FALSE(holdLastOutput(block, state, 10, true));
    EXPECT_FALSE(holdLastPose(block, state, 10, true));
    EXPECT_EQ(block.valid, 0);

    FrameChannel solved = block;
    solved.position[0] = 12.0;
    solved.velocity[0] = 30.0;
    solved.quat[2] = 1.0;
    solved.quat[3] = 0.0;
    solved.valid = 1;
    rememberSolvePose(solved, state);
    rememberOutput(solved, 20, state);
    // Makes the two remembered poses differ, so the 12 below can only come from the solution.
    state.lastOutput.positionMm[0] = 99.0; // the output drifted from the solution since

    ASSERT_TRUE(holdLastPose(block, state, 30, true));
    EXPECT_EQ(block.position[0], 12.0);
    EXPECT_EQ(block.velocity[0], 0.0);
    EXPECT_EQ(block.quat[2], 1.0);
    EXPECT_EQ(block.disturbed, 1);
    EXPECT_EQ(block.confidence, 0.0f);
    EXPECT_EQ(state.lastOutput.positionMm[0], 12.0);
    EXPECT_EQ(state.lastOutput.timeMs, 30u);

    // An unusable solution pose makes the hold fall back to the last output, 5. The false argument
    // leaves the block unmarked.
    state.lastSolvePose.positionMm[1] = std::nan("");
    state.lastOutput.positionMm[0] = 5.0;
    FrameChannel unmarked{};
    ASSERT_TRUE(holdLastPose(unmarked, state, 40, false));
    EXPECT_EQ(unmarked.position[0], 5.0);
    EXPECT_EQ(unmarked.disturbed, 0);
    EXPECT_EQ(state.lastOutput.timeMs, 40u);
}

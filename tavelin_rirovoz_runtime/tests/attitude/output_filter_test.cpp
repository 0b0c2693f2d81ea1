/*
 * Drives the output filter with synthetic frames at chosen millisecond times and compares the
 * frame it rewrites in place with hand-computed or unchanged values. State builds up per channel
 * across apply calls, so each test feeds a first frame to seed the filter and judges a later one.
 * The cases cover the smoothing itself, the conditions that restart it, the sign ambiguity of
 * quaternions, and how level changes treat the stored state.
 */
#include "attitude/output_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace tavelin_magsensor;

namespace {

// Fills every channel with the same pose, so a test may inspect any channel index. The velocity of
// 7.0 is a marker that shows up if the filter touches a field it should leave alone.
Frame frameWith(const Eigen::Vector3d& positionMm, const rot::Quat& quat, std::uint8_t valid = 1)
{
    Frame frame{};
    for (FrameChannel& block : frame.channels) {
        for (int k = 0; k < 3; ++k) {
            block.position[k] = positionMm[k];
            block.velocity[k] = 7.0;
        }
        std::copy(quat.begin(), quat.end(), block.quat);
        block.valid = valid;
        block.confidence = 1.0f;
    }
    return frame;
}

const rot::Quat kTilted = rot::normalized({0.1, -0.2, 0.3, 0.9});

} // namespace

TEST(OutputFilter, LevelZeroPassesFramesAndKeepsNoState)
{
    OutputFilter filter;
    Frame frame = frameWith({1, 2, 3}, kTilted);
    const Frame before = frame;
    filter.apply(frame, 8);
    filter.apply(frame, 16);
    // A byte comparison covers all fields of the frame at once, including those the test never
    // sets.
    EXPECT_EQ(std::memcmp(&frame, &before, sizeof frame), 0);
    EXPECT_EQ(filter.channelState(0).initialised, 0);
}

TEST(OutputFilter, StepAtLevelThreeMovesTwoMillimetres)
{
    OutputFilter filter;
    filter.setLevel(3);
    Frame start = frameWith({0, 0, 0}, kTilted);
    filter.apply(start, 100);
    EXPECT_EQ(start.channels[0].position[0], 0.0); // the first sample passes unchanged
    Frame step = frameWith({10, 0, 0}, kTilted);
    // 10 mm in 8 ms is 1.25 m/s, and 0.3762 of that gives the smoothed speed of 0.4703 m/s. The
    // speed sets the cut-off, and the resulting alpha moves the output 0.2015 of the 10 mm step,
    // about 2.0145 mm.
    filter.apply(step, 108);
    // alpha_d 0.3762, speed 0.4703 m/s, cut-off 5.0188 Hz, alpha 0.2015.
    EXPECT_NEAR(step.channels[0].position[0], 2.0145, 2e-4);
    EXPECT_NEAR(filter.channelState(0).speedMps[0], 0.4703, 5e-4);
    EXPECT_EQ(step.channels[0].position[1], 0.0);
    EXPECT_EQ(step.channels[0].velocity[0], 7.0); // velocity is not filtered
    EXPECT_NEAR(rot::quatAngle({step.channels[0].quat[0], step.channels[0].quat[1], step.channels[0].quat[2],
                                step.channels[0].quat[3]},
                               kTilted),
                0.0, 1e-9);
}

TEST(OutputFilter, RestartsPassTheBlockUnchanged)
{
    // Each case varies one thing against the first, which is 8 ms after the seed and is filtered.
    // For the gap case, 250 - 100 = 150 ms exceeds the 120 ms limit.
    struct Case {
        const char* name;
        std::uint32_t secondTimeMs;
        std::uint8_t middleValid; // a block between the two, 4 ms earlier
        bool passesUnchanged;
    } const kCases[] = {
        {"filtering", 108, 1, false},
        {"gap over 120 ms", 250, 1, true},
        {"time does not advance", 100, 1, true},
        {"time goes backwards", 90, 1, true},
        {"invalid block between", 108, 0, true},
    };
    for (const Case& c : kCases) {
        OutputFilter filter;
        filter.setLevel(2);
        Frame first = frameWith({0, 0, 0}, rot::kIdentity);
        filter.apply(first, 100);
        // The invalid block itself passes through with its 50 mm, and it also drops the state
        // seeded at 100. Without that reset the block at 108 would be smoothed like the plain
        // filtering case.
        if (c.middleValid == 0) {
            Frame invalid = frameWith({50, 0, 0}, rot::kIdentity, 0);
            filter.apply(invalid, 104);
            EXPECT_EQ(invalid.channels[0].position[0], 50.0) << c.name;
        }
        Frame second = frameWith({10, 0, 0}, kTilted);
        filter.apply(second, c.secondTimeMs);
        // Compares two booleans: an exact 10.0 means the block passed unchanged, and anything else
        // means it was filtered.
        EXPECT_EQ(second.channels[0].position[0] == 10.0, c.passesUnchanged) << c.name;
    }
}

TEST(OutputFilter, StillChannelStaysAndOppositeHemisphereGivesTheSameOutput)
{
    OutputFilter a;
    OutputFilter b;
    a.setLevel(1);
    b.setLevel(1);
    const rot::Quat turned = rot::normalized({0.3, 0.1, -0.2, 0.9});
    // Negating all four components gives the same rotation, so the filter has to align signs
    // before it interpolates.
    const rot::Quat flipped{-turned[0], -turned[1], -turned[2], -turned[3]};
    // Both filters receive identical frames up to t = 72, so any difference at t = 80 can come
    // only from the sign of the last input.
    for (std::uint32_t t = 0; t < 80; t += 8) {
        Frame still = frameWith({5, 6, 7}, kTilted);
        a.apply(still, t);
        EXPECT_NEAR(still.channels[2].position[1], 6.0, 1e-12);
        EXPECT_NEAR(rot::quatAngle({still.channels[2].quat[0], still.channels[2].quat[1], still.channels[2].quat[2],
                                    still.channels[2].quat[3]},
                                   kTilted),
                    0.0, 1e-7);
        Frame same = frameWith({5, 6, 7}, kTilted);
        b.apply(same, t);
    }
    // 40 degrees away: the spherical interpolation; equal outputs for q and -q.
    Frame plus = frameWith({5, 6, 7}, turned);
    Frame minus = frameWith({5, 6, 7}, flipped);
    a.apply(plus, 80);
    b.apply(minus, 80);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(plus.channels[0].quat[i], minus.channels[0].quat[i], 1e-12);
    }
    const rot::Quat out{plus.channels[0].quat[0], plus.channels[0].quat[1], plus.channels[0].quat[2],
                        plus.channels[0].quat[3]};
    // Strictly between the two bounds: the output has left the old attitude but has not yet
    // reached the new one.
    EXPECT_GT(rot::quatAngle(out, kTilted), 0.0);
    EXPECT_LT(rot::quatAngle(out, kTilted), rot::quatAngle(turned, kTilted));
    // The Euler angles in the block must be derived from the filtered quaternion, otherwise the
    // two attitude forms of one frame would disagree.
    const rot::Euler euler = rot::eulerDegAtan2(out);
    EXPECT_NEAR(plus.channels[0].euler[2], euler[2], 1e-12);
}

TEST(OutputFilter, LevelChangeResetsAndSameLevelKeepsState)
{
    OutputFilter filter;
    filter.setLevel(2);
    Frame frame = frameWith({1, 1, 1}, kTilted);
    filter.apply(frame, 10);
    // Asserted, since the later checks on keeping and clearing state mean nothing unless a valid
    // frame has seeded the channel first.
    ASSERT_EQ(filter.channelState(3).initialised, 1);
    filter.setLevel(2);
    EXPECT_EQ(filter.channelState(3).initialised, 1);
    // Falling back to level 0 is a level change too, so it clears the state as well.
    filter.setLevel(7); // out of range: off
    EXPECT_EQ(filter.level(), 0);
    EXPECT_EQ(filter.channelState(3).initialised, 0);
    filter.setLevel(-1);
    EXPECT_EQ(filter.level(), 0);
}

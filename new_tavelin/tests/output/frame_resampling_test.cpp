/*
 * These tests feed small hand-built poses to the quaternion, snapshot, joint and forearm-frame
 * functions of the resampling code and compare the results with values worked out separately by
 * trigonometry. Rotations are checked by the angle between result and expectation, so a rotation
 * may come back with either sign unless a test pins it. Turns of about two degrees are built by
 * multiplying two rotations, so that no blending code takes part in its own expectation. Each test
 * builds its own input, and no state is shared between tests.
 */
#include "output/frame_resampling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tav {
namespace {

// Nanoseconds in a millisecond; the stamps and target times below are in nanoseconds.
constexpr std::int64_t kMs = 1000000;
// Cosine and sine of 45 degrees. Quaternions here are ordered w, x, y, z, so {kHalfSqrt2, 0, 0,
// kHalfSqrt2} is a turn of 90 degrees about z.
constexpr float kHalfSqrt2 = 0.70710678f;

// Fields not set here keep their defaults. The tests rely on that for the unturned poses, whose
// quaternions are expected to be the identity.
StampedSnapshot stamped(std::int64_t stampNs, std::int32_t seq)
{
    StampedSnapshot s;
    s.stampNs = stampNs;
    s.snapshot.runtimeSeq = seq;
    // Sequence 6 gives device time 6000, so an output tells which of two snapshots its metadata
    // came from.
    s.snapshot.deviceTimeUs = seq * 1000;
    s.snapshot.hostTimeNs = stampNs;
    return s;
}

// A unit q at most maxAngleRad from the rotation expected, fine enough to tell a small step from
// a slightly wrong one; sign-insensitive: q and -q are one rotation.
void expectQuat(const float* q, Quat4f expected, double maxAngleRad = 1e-5)
{
    double dot = 0.0;
    double norm2 = 0.0;
    double expectedNorm2 = 0.0;
    for (int k = 0; k < 4; ++k) {
        dot += double(q[k]) * expected[k];
        norm2 += double(q[k]) * q[k];
        // The expected values are rounded floats and not exactly of unit length; carrying their
        // norm keeps that error out of the angle.
        expectedNorm2 += double(expected[k]) * expected[k];
    }
    // conj(expected) q has the scalar part dot and the length |q| |expected|: its vector part
    // holds the sine of half the angle between them.
    const double sinPart = std::sqrt(std::max(0.0, norm2 * expectedNorm2 - dot * dot));
    // atan2 depends on the ratio of its arguments, so a common length factor cancels, and unlike
    // acos it stays accurate for tiny angles. The absolute value folds q and -q together.
    const double angle = 2.0 * std::atan2(sinPart, std::abs(dot));
    // The angle says nothing about length, so that is checked apart; 2e-6 on the squared norm is
    // about 1e-6 on the length.
    EXPECT_NEAR(norm2, 1.0, 2e-6) << q[0] << " " << q[1] << " " << q[2] << " " << q[3];
    EXPECT_LT(angle, maxAngleRad) << q[0] << " " << q[1] << " " << q[2] << " " << q[3];
}

// The axis must have unit length. The division by 360 gives half the angle in radians: 90 degrees
// gives pi/4 and so a w of 0.7071.
Quat4f axisAngle(double degrees, double x, double y, double z)
{
    const double half = degrees * 3.14159265358979323846 / 360.0;
    const double s = std::sin(half);
    return {float(std::cos(half)), float(x * s), float(y * s), float(z * s)};
}

// A rotation of 40 degrees turned on by degrees about another axis: two of them a few degrees
// apart take the close-rotation branch, and the expectation is built without any blending.
Quat4f turnedBy(double degrees)
{
    // Both axes have unit length: 0.36² + 0.48² + 0.8² = 1 and 0.6² + 0.8² = 1.
    const Quat4f a = axisAngle(40.0, 0.36, 0.48, 0.8);
    const Quat4f b = axisAngle(degrees, 0.0, 0.6, 0.8);
    // Quaternion product a * b. As a is fixed, turnedBy(0) and turnedBy(2) lie exactly 2 degrees
    // apart about the axis of b, and the point at fraction x between them is turnedBy(2x).
    const double w = double(a[0]) * b[0] - double(a[1]) * b[1] - double(a[2]) * b[2] - double(a[3]) * b[3];
    const double x = double(a[0]) * b[1] + double(a[1]) * b[0] + double(a[2]) * b[3] - double(a[3]) * b[2];
    const double y = double(a[0]) * b[2] - double(a[1]) * b[3] + double(a[2]) * b[0] + double(a[3]) * b[1];
    const double z = double(a[0]) * b[3] + double(a[1]) * b[2] - double(a[2]) * b[1] + double(a[3]) * b[0];
    return {float(w), float(x), float(y), float(z)};
}

TEST(Slerp, Cases)
{
    // x is the fraction of the way from a to b, and above 1 it runs on past b. The antipodal rows
    // matter because 1 and -1 are one rotation but 180 degrees of arc apart, where the plain slerp
    // formula divides by sin 180 = 0.
    struct Case {
        const char* name;
        Quat4f a, b;
        float x;
        Quat4f expected;
    } const kCases[] = {
        {"antipodal x=0", {1, 0, 0, 0}, {-1, 0, 0, 0}, 0.0f, {1, 0, 0, 0}},
        {"antipodal x=0.5", {1, 0, 0, 0}, {-1, 0, 0, 0}, 0.5f, {1, 0, 0, 0}},
        {"antipodal x=1", {1, 0, 0, 0}, {-1, 0, 0, 0}, 1.0f, {1, 0, 0, 0}},
        {"antipodal x=1.5", {1, 0, 0, 0}, {-1, 0, 0, 0}, 1.5f, {1, 0, 0, 0}},
        // 90 degrees about z, halfway = 45 degrees.
        {"half of 90 deg", {1, 0, 0, 0}, {kHalfSqrt2, 0, 0, kHalfSqrt2}, 0.5f, {0.9238795f, 0, 0, 0.3826834f}},
        // Past b: 1.5 of 90 degrees = 135 degrees.
        {"beyond b", {1, 0, 0, 0}, {kHalfSqrt2, 0, 0, kHalfSqrt2}, 1.5f, {0.3826834f, 0, 0, 0.9238795f}},
        {"b given negated", {1, 0, 0, 0}, {-kHalfSqrt2, 0, 0, -kHalfSqrt2}, 0.5f, {0.9238795f, 0, 0, 0.3826834f}},
        {"unnormalised inputs", {2, 0, 0, 0}, {0, 0, 0, 3}, 0.5f, {kHalfSqrt2, 0, 0, kHalfSqrt2}},
        {"zero a is identity", {0, 0, 0, 0}, {0, 1, 0, 0}, 0.0f, {1, 0, 0, 0}},
        // 2 degrees apart: the close-rotation branch, both ways and past b.
        {"2 deg, x=0.25", turnedBy(0), turnedBy(2), 0.25f, turnedBy(0.5)},
        {"2 deg, x=0.5", turnedBy(0), turnedBy(2), 0.5f, turnedBy(1)},
        {"2 deg, x=0.75", turnedBy(0), turnedBy(2), 0.75f, turnedBy(1.5)},
        {"2 deg back, x=0.25", turnedBy(2), turnedBy(0), 0.25f, turnedBy(1.5)},
        {"2 deg back, x=0.75", turnedBy(2), turnedBy(0), 0.75f, turnedBy(0.5)},
        {"2 deg, beyond b", turnedBy(0), turnedBy(2), 1.3f, turnedBy(2.6)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Quat4f r = slerpQuaternion(c.a, c.b, c.x);
        expectQuat(r.data(), c.expected);
        // Half the tolerance that expectQuat allows on the squared length.
        EXPECT_NEAR(r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + r[3] * r[3], 1.0f, 1e-6f);
    }
    // Antipodal inputs give exactly the identity, not merely its rotation.
    const Quat4f r = slerpQuaternion({1, 0, 0, 0}, {-1, 0, 0, 0}, 0.3f);
    // expectQuat would also accept -1 here, so the sign is pinned by an exact comparison.
    EXPECT_EQ(r[0], 1.0f);
}

// The target time of 14 ms stays fixed while the fraction varies, which shows that the blend
// follows the fraction and that the time is just stamped on the result.
TEST(Interpolate, ChannelValidityCasesAndSkeleton)
{
    StampedSnapshot a = stamped(10 * kMs, 5);
    StampedSnapshot b = stamped(18 * kMs, 6);
    // channel 0 both, 1 only a, 2 only b, 3 neither
    a.snapshot.channelValid[0] = b.snapshot.channelValid[0] = 1;
    a.snapshot.channelValid[1] = 1;
    b.snapshot.channelValid[2] = 1;
    for (int c = 0; c < 4; ++c) {
        // The two sides get different positions, so a result of 0.1 or 0.3 shows which pose was
        // copied and 0.2 shows a blend at one half.
        a.snapshot.channelPos[c][0] = 0.1f;
        b.snapshot.channelPos[c][0] = 0.3f;
        b.snapshot.channelQuat[c][0] = kHalfSqrt2;
        b.snapshot.channelQuat[c][3] = kHalfSqrt2;
    }
    // The skeleton is blended when both sides have IK, so both flags are needed for the loop
    // below.
    a.snapshot.ikValid = b.snapshot.ikValid = 1;
    a.snapshot.skeletonPos[7][1] = 0.02f;
    b.snapshot.skeletonPos[7][1] = 0.04f;
    b.snapshot.skeletonQuat[7][0] = kHalfSqrt2;
    b.snapshot.skeletonQuat[7][1] = kHalfSqrt2;

    struct Case {
        float f;
        float bothPosX;
        Quat4f bothQuat;
    } const kCases[] = {
        {0.0f, 0.1f, {1, 0, 0, 0}},
        {0.5f, 0.2f, {0.9238795f, 0, 0, 0.3826834f}},
        {1.0f, 0.3f, {kHalfSqrt2, 0, 0, kHalfSqrt2}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.f);
        const HandFrameSnapshot out = interpolateSnapshots(a, b, c.f, 14 * kMs);
        EXPECT_EQ(out.hostTimeNs, 14 * kMs);
        // Sequence and device time are those of b at each fraction, even at 0 where the pose is
        // that of a.
        EXPECT_EQ(out.runtimeSeq, 6);
        EXPECT_EQ(out.deviceTimeUs, 6000);
        EXPECT_NEAR(out.channelPos[0][0], c.bothPosX, 1e-6f);
        expectQuat(out.channelQuat[0], c.bothQuat);
        EXPECT_EQ(out.channelValid[0], 1);
        // only in a: a's pose, valid
        EXPECT_EQ(out.channelPos[1][0], 0.1f);
        // The quaternion of b has a w of 0.7071 on this channel, so 1 proves that the rotation
        // came from a along with the position.
        EXPECT_EQ(out.channelQuat[1][0], 1.0f);
        EXPECT_EQ(out.channelValid[1], 1);
        // only in b, and in neither: b's pose
        EXPECT_EQ(out.channelPos[2][0], 0.3f);
        EXPECT_EQ(out.channelValid[2], 1);
        EXPECT_EQ(out.channelPos[3][0], 0.3f);
        // The pose of b is copied although neither side is valid, so a reader has to look at the
        // valid byte before using it.
        EXPECT_EQ(out.channelValid[3], 0);
        EXPECT_NEAR(out.skeletonPos[7][1], 0.02f + 0.02f * c.f, 1e-6f);
        EXPECT_EQ(out.ikValid, 1);
    }

    // One side without IK: b's skeleton and IK byte.
    a.snapshot.ikValid = 0;
    // Fraction 0 is the telling choice: a blend would give 0.02, the value of a, while falling
    // back to b gives 0.04.
    HandFrameSnapshot out = interpolateSnapshots(a, b, 0.0f, 14 * kMs);
    EXPECT_EQ(out.skeletonPos[7][1], 0.04f);
    EXPECT_EQ(out.ikValid, 1);
    a.snapshot.ikValid = 1;
    b.snapshot.ikValid = 0;
    out = interpolateSnapshots(a, b, 0.0f, 14 * kMs);
    EXPECT_EQ(out.skeletonPos[7][1], 0.04f);
    // The skeleton is again that of b, but its IK byte of 0 goes with it and marks the joints as
    // not valid.
    EXPECT_EQ(out.ikValid, 0);
}

TEST(Extrapolate, SpeedCapTurnCapAndStops)
{
    // The interval is 4 ms. A target of 107 ms is 3 ms past the newest snapshot, which gives an
    // uncapped fraction of 1 + 3/4.
    StampedSnapshot prev = stamped(100 * kMs, 1);
    StampedSnapshot newest = stamped(104 * kMs, 2);
    // Channels 0 and 1 and the skeleton are valid on both sides, which gives them a speed to carry
    // on with.
    for (StampedSnapshot* s : {&prev, &newest}) {
        s->snapshot.channelValid[0] = s->snapshot.channelValid[1] = 1;
        s->snapshot.ikValid = 1;
    }
    newest.snapshot.channelPos[0][0] = 0.010f;  // 10 mm in 4 ms = 2.5 m/s
    newest.snapshot.channelPos[1][2] = 0.004f;  // 1 m/s, under the cap
    // 10 degrees about z between the two.
    const float half = 5.0f * 3.14159265f / 180.0f;
    // A quaternion holds half the angle, hence 5 degrees for a turn of 10.
    newest.snapshot.channelQuat[0][0] = std::cos(half);
    newest.snapshot.channelQuat[0][3] = std::sin(half);
    // 2 degrees between the two on channel 1: the close-rotation branch.
    const Quat4f from = turnedBy(0), to = turnedBy(2);
    std::copy(from.begin(), from.end(), prev.snapshot.channelQuat[1]);
    std::copy(to.begin(), to.end(), newest.snapshot.channelQuat[1]);
    newest.snapshot.skeletonPos[9][0] = 0.001f;  // 0.25 m/s
    newest.snapshot.channelValid[2] = 1;          // valid in newest only: kept
    newest.snapshot.channelPos[2][1] = 0.5f;

    const HandFrameSnapshot out = extrapolateSnapshot(prev, newest, 107 * kMs);
    EXPECT_EQ(out.hostTimeNs, 107 * kMs);
    // The speed of 2.5 m/s is cut to 2 m/s, so 3 ms adds 6 mm and the result is 16 mm; uncapped it
    // would be 17.5 mm.
    EXPECT_NEAR(out.channelPos[0][0], 0.010f + 2.0f * 0.003f, 1e-6f);
    EXPECT_NEAR(out.channelPos[1][2], 0.004f + 0.003f, 1e-6f);
    // Without a valid previous pose there is no speed to derive, so the position stays exactly as
    // it was.
    EXPECT_EQ(out.channelPos[2][1], 0.5f);
    EXPECT_EQ(out.channelValid[2], 1);
    // 3 ms over 4 ms would be 1.75; the fraction stops at 1.5 (15 degrees).
    const float half15 = 7.5f * 3.14159265f / 180.0f;
    expectQuat(out.channelQuat[0], {std::cos(half15), 0, 0, std::sin(half15)});
    // The same cap of 1.5 applied to 2 degrees gives 3.
    expectQuat(out.channelQuat[1], turnedBy(3));
    // Positions run on for the full 3 ms, 0.75 mm here; the limit of 1.5 applies to the turn
    // alone.
    EXPECT_NEAR(out.skeletonPos[9][0], 0.001f + 0.25f * 0.003f, 1e-6f);
    EXPECT_EQ(out.ikValid, 1);

    // 1 ms of age over 4 ms: fraction 1.25 (12.5 degrees).
    const HandFrameSnapshot early = extrapolateSnapshot(prev, newest, 105 * kMs);
    const float half125 = 6.25f * 3.14159265f / 180.0f;
    expectQuat(early.channelQuat[0], {std::cos(half125), 0, 0, std::sin(half125)});
    // 1.25 times 2 degrees.
    expectQuat(early.channelQuat[1], turnedBy(2.5));

    // Inputs from which no usable speed or no forward step follows. The newest pose is then held
    // as it is, but stamped with the target time.
    struct Stop {
        const char* name;
        // 104 ms less 999 ns leaves an interval one nanosecond short of a microsecond, just inside
        // the refused range.
        std::int64_t prevNs, newestNs, targetNs;
    } const kStops[] = {
        {"newest not after prev", 104 * kMs, 104 * kMs, 107 * kMs},
        {"newest before prev", 105 * kMs, 104 * kMs, 107 * kMs},
        {"interval under 1 us", 104 * kMs - 999, 104 * kMs, 107 * kMs},
        {"no age", 100 * kMs, 104 * kMs, 104 * kMs},
        {"target before newest", 100 * kMs, 104 * kMs, 103 * kMs},
    };
    for (const Stop& s : kStops) {
        SCOPED_TRACE(s.name);
        // The poses stay as set above and just the outer stamps change, so a difference in the
        // result comes from the timing.
        prev.stampNs = s.prevNs;
        newest.stampNs = s.newestNs;
        const HandFrameSnapshot held = extrapolateSnapshot(prev, newest, s.targetNs);
        EXPECT_EQ(held.hostTimeNs, s.targetNs);
        // Exact comparisons: a held pose is copied, not passed through arithmetic that might round
        // it.
        EXPECT_EQ(held.channelPos[0][0], 0.010f);
        EXPECT_EQ(held.channelQuat[0][3], newest.snapshot.channelQuat[0][3]);
    }
}

TEST(BlendJointPose, Cases)
{
    auto joint = [](float px, Quat4f q) {
        ExportJoint j;
        j.pos[0] = px;
        std::copy(q.begin(), q.end(), j.quat);
        return j;
    };
    const Quat4f z90 = {kHalfSqrt2, 0, 0, kHalfSqrt2};
    // midpoint selects linear weights instead of slerp, and ok is the expected return value. posX
    // follows the fraction: from 4 to 0 at 0.25 gives 3. The angle 0.19634954 is pi/16, half of
    // the 22.5 degrees that make a quarter of 90.
    struct Case {
        const char* name;
        ExportJoint a, b;
        float f;
        bool midpoint;
        bool ok;
        float posX;
        Quat4f quat;
    } const kCases[] = {
        {"slerp halfway", joint(0, {1, 0, 0, 0}), joint(2, z90), 0.5f, false, true, 1.0f, {0.9238795f, 0, 0, 0.3826834f}},
        {"midpoint linear weights", joint(0, {1, 0, 0, 0}), joint(2, z90), 0.5f, true, true, 1.0f,
         {0.9238795f, 0, 0, 0.3826834f}},
        {"quarter slerp", joint(0, {1, 0, 0, 0}), joint(4, z90), 0.25f, false, true, 1.0f,
         {std::cos(0.19634954f), 0, 0, std::sin(0.19634954f)}},
        {"opposite sign taken the short way", joint(0, {1, 0, 0, 0}), joint(0, {-kHalfSqrt2, 0, 0, -kHalfSqrt2}), 0.5f,
         false, true, 0.0f, {0.9238795f, 0, 0, 0.3826834f}},
        {"2 deg apart", joint(0, turnedBy(0)), joint(4, turnedBy(2)), 0.25f, false, true, 1.0f, turnedBy(0.5)},
        {"2 deg apart, back", joint(4, turnedBy(2)), joint(0, turnedBy(0)), 0.25f, false, true, 3.0f, turnedBy(1.5)},
        {"two zero quaternions", joint(1, {0, 0, 0, 0}), joint(1, {0, 0, 0, 0}), 0.5f, false, false, 0, {}},
        {"NaN quaternion", joint(1, {std::numeric_limits<float>::quiet_NaN(), 0, 0, 0}), joint(1, {1, 0, 0, 0}), 0.5f,
         true, false, 0, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Filled with values that none of the blends gives, so that a refused blend can be seen to
        // leave the position alone.
        ExportJoint out = joint(99.0f, {5, 5, 5, 5});
        EXPECT_EQ(blendJointPose(c.a, c.b, c.f, c.midpoint, out), c.ok);
        if (c.ok) {
            EXPECT_NEAR(out.pos[0], c.posX, 1e-6f);
            expectQuat(out.quat, c.quat);
        } else {
            EXPECT_EQ(out.pos[0], 99.0f);  // untouched
        }
    }
    // Linear weights differ from slerp away from the midpoint of a wide angle.
    ExportJoint lin, sl;
    // These two are 180 degrees apart. A quarter by slerp is 45 degrees, so z = sin(22.5 degrees)
    // = 0.383; weights 0.75 and 0.25, normalised, give 0.316. At one half both methods have equal
    // weights and agree.
    const ExportJoint a = joint(0, {1, 0, 0, 0}), b = joint(0, {0, 0, 0, 1});
    ASSERT_TRUE(blendJointPose(a, b, 0.25f, true, lin));
    ASSERT_TRUE(blendJointPose(a, b, 0.25f, false, sl));
    EXPECT_NEAR(sl.quat[3], std::sin(3.14159265f / 8), 1e-6f);
    EXPECT_NEAR(lin.quat[3], 0.25f / std::sqrt(0.25f * 0.25f + 0.75f * 0.75f), 1e-6f);
}

TEST(ForearmFrame, WristAtForearmWithItsOrientationIsTheIdentity)
{
    // Radians, so the whole turn is 0.8 about the unit axis (0.6, 0, 0.8).
    const float half = 0.4f;
    for (const HandId hand : {HandId::Right, HandId::Left}) {
        for (const int coordFrame : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "hand " << int(hand) << " option " << coordFrame);
            HandFrameSnapshot s;
            s.hand = hand;
            s.ikValid = 1;
            s.forearmPoseValid = 1;
            const float q[4] = {std::cos(half), std::sin(half) * 0.6f, 0.0f, std::sin(half) * 0.8f};
            std::copy(q, q + 4, s.skeletonQuat[0]);
            std::copy(q, q + 4, s.forearmQuat);
            s.skeletonPos[0][0] = 0.2f;  // absolute wrist position plays no part
            // The offset from the wrist is what counts; the 0.2 shared with the wrist has to
            // cancel.
            s.skeletonPos[5][0] = 0.2f + 0.03f;
            const ExportHandFrame e = makeForearmExportFrame(s, coordFrame);
            EXPECT_EQ(e.forearmRelativeValid, 1);
            EXPECT_EQ(e.forearmJoints[0].quat[0], 1.0f);
            for (int a = 0; a < 3; ++a) {
                EXPECT_EQ(e.forearmJoints[0].pos[a], 0.0f);
                // The wrist lands at the origin although its absolute x is 0.2 and the forearm
                // position was left alone: the forearm position is taken as an offset from the
                // wrist.
                EXPECT_NEAR(e.forearmJoints[1].pos[a], 0.0f, 1e-7f);
            }
            expectQuat(e.forearmJoints[1].quat, {1, 0, 0, 0});
            // expectQuat accepts both signs, so this pins the positive one.
            EXPECT_GT(e.forearmJoints[1].quat[0], 0.99999f);
            // Joint 5 lies 3 cm from the wrist; in the forearm's frame its length is kept.
            const float* p = e.forearmJoints[6].pos;
            // Entry 0 is the forearm and skeleton joint n is entry n + 1. Just the length is
            // compared, since the direction depends on the turn and the axis option.
            EXPECT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 0.03f, 1e-6f);
        }
    }
}

TEST(ForearmFrame, OffsetForearmAndMissingInputs)
{
    // Forearm 0.1 m along x, turned 90 degrees about z; wrist joint at the origin, identity.
    HandFrameSnapshot s;
    s.ikValid = 1;
    s.forearmPoseValid = 1;
    s.forearmPos[0] = 0.1f;
    s.forearmQuat[0] = kHalfSqrt2;
    s.forearmQuat[3] = kHalfSqrt2;
    s.skeletonPos[2][1] = 0.05f;
    ExportHandFrame e = makeForearmExportFrame(s, 0);
    ASSERT_EQ(e.forearmRelativeValid, 1);
    // R(c) turns -90 degrees about z: (x, y) -> (y, -x). Wrist: -R(c)(0.1, 0, 0) = (0, 0.1, 0).
    EXPECT_NEAR(e.forearmJoints[1].pos[0], 0.0f, 1e-7f);
    EXPECT_NEAR(e.forearmJoints[1].pos[1], 0.1f, 1e-7f);
    // Joint 2 at (0, 0.05, 0): (0, 0.1, 0) + (0.05, 0, 0).
    EXPECT_NEAR(e.forearmJoints[3].pos[0], 0.05f, 1e-7f);
    EXPECT_NEAR(e.forearmJoints[3].pos[1], 0.1f, 1e-7f);
    // The wrist is unturned, so seen from a forearm turned by 90 degrees it is turned by -90.
    expectQuat(e.forearmJoints[1].quat, {kHalfSqrt2, 0, 0, -kHalfSqrt2});

    // Each of the two inputs is taken away in turn, since either one alone is not enough.
    for (const auto& [ik, forearm] : {std::pair{1, 0}, std::pair{0, 1}}) {
        s.ikValid = std::uint8_t(ik);
        s.forearmPoseValid = std::uint8_t(forearm);
        e = makeForearmExportFrame(s, 1);
        EXPECT_EQ(e.forearmRelativeValid, 0);
        EXPECT_EQ(e.forearmJoints[0].quat[0], 0.0f);
        // The wrist had y = 0.1 in the valid frame above, so 0 shows that the joints are blank and
        // not left from a usable pose.
        EXPECT_EQ(e.forearmJoints[1].pos[1], 0.0f);
    }
}

}  // namespace
}  // namespace tav

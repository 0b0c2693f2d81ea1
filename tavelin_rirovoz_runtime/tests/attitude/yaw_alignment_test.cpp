/*
 * Checks the arithmetic that predicts a channel's attitude from a receiver and a transmitter
 * quaternion, measures how far its heading is from a reference, turns a VQF filter's yaw, and
 * searches for the yaw that lines up two quaternion windows. Inputs are built so that the answer
 * is known beforehand: a yaw is multiplied onto one side, and the code under test must give it
 * back. Random mountings and rotations come from generators with fixed seeds, so a failure
 * repeats. Each group also feeds unusable input and checks the documented refusal value: an
 * invalid identity, a zero offset, false with untouched outputs, or an infinite cost.
 */
#include "attitude/vqf.h"
#include "attitude/yaw_alignment.h"
#include "support/imu_trajectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace tavelin_magsensor {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

rot::Quat randomRotation(std::mt19937& rng)
{
    // Four independent normal draws have no preferred direction, so the normalized quaternion is
    // spread evenly over all rotations; uniform draws would favour the corners of the cube.
    std::normal_distribution<double> n(0.0, 1.0);
    return rot::normalized({n(rng), n(rng), n(rng), n(rng)});
}

ChannelMounting identityMounting()
{
    ChannelMounting m;
    // The matrices keep their default values; the flag has to be set by hand, because a mounting
    // with valid at 0 is refused.
    m.valid = 1;
    return m;
}

ChannelMounting randomMounting(std::mt19937& rng)
{
    ChannelMounting m;
    m.imu_R_ic = rot::toMatrix(randomRotation(rng));
    m.Ric_tx = rot::toMatrix(randomRotation(rng));
    m.R_att_rigid = rot::toMatrix(randomRotation(rng));
    m.valid = 1;
    return m;
}

// A filter carrying a tilt, a bias estimate and rest state, after real samples.
VQF exercisedFilter()
{
    // The motion has a gyro bias and a tilted start, so the filter leaves its initial state. A yaw
    // turn that wrongly touched the tilt or the bias could pass unnoticed on a fresh filter.
    test_support::ImuTrajectorySettings s;
    s.durationS = 5.0;
    s.maxRateDps = 60.0;
    s.gyroBiasDps = {0.3, -0.2, 0.1};
    s.initialQuat = rot::normalized({0.2, -0.1, 0.3, 1.0});
    VQF filter(1.0 / 120.0);
    for (const auto& sample : test_support::makeImuTrajectory(s)) {
        filter.update(sample.gyroRadS, sample.accMps2);
    }
    return filter;
}

TEST(PredictChannelAttitude, IdentityMountingAndTransmitterGiveTheReceiver)
{
    std::mt19937 rng(3);
    for (int i = 0; i < 5; ++i) {
        const rot::Quat rx = randomRotation(rng);
        const PredictedAttitude p = predictChannelAttitude(rx, rot::kIdentity, identityMounting());
        EXPECT_EQ(p.valid, 1);
        // A quaternion and its negative are the same rotation, so the dot product may be 1 or -1;
        // the absolute value accepts both.
        EXPECT_NEAR(std::abs(rot::dot(p.quat, rx)), 1.0, 1e-12);
    }
}

TEST(PredictChannelAttitude, UnusableInputGivesInvalidIdentity)
{
    ChannelMounting notSetUp = identityMounting();
    notSetUp.valid = 0;
    ChannelMounting nanElement = identityMounting();
    // The valid flag stays 1 here, so this case passes only if the matrix elements themselves are
    // checked as well as the flag.
    nanElement.Ric_tx(1, 2) = kNaN;
    struct Case {
        const char* name;
        rot::Quat rx;
        rot::Quat tx;
        ChannelMounting mounting;
    } const kCases[] = {
        {"receiver not finite", {kNaN, 0, 0, 1}, rot::kIdentity, identityMounting()},
        {"transmitter not finite", rot::kIdentity, {0, 0, 0, kNaN}, identityMounting()},
        {"mounting not set up", rot::kIdentity, rot::kIdentity, notSetUp},
        {"mounting element not finite", rot::kIdentity, rot::kIdentity, nanElement},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const PredictedAttitude p = predictChannelAttitude(c.rx, c.tx, c.mounting);
        EXPECT_EQ(p.valid, 0);
        EXPECT_EQ(p.quat, rot::kIdentity);
        // The same unusable input must give a plain 0 rather than NaN, so a caller cannot tell a
        // refusal from a true zero by this value alone.
        EXPECT_EQ(headingOffsetDeg(c.rx, c.tx, rot::kIdentity, c.mounting), 0.0);
    }
}

TEST(HeadingOffset, RecoversTheYawBetweenPredictionAndReference)
{
    // With any mountings, a reference predicted from the receiver turned by Y reads Y.
    std::mt19937 rng(11);
    for (double yawDeg : {-170.0, -35.5, 0.0, 12.0, 179.0}) {
        const ChannelMounting m = randomMounting(rng);
        const rot::Quat rx = randomRotation(rng), tx = randomRotation(rng);
        // The yaw is multiplied on the left, which turns the receiver about the vertical of the
        // reference frame and not about its own axis. The offset read back from the unturned
        // receiver must therefore be that yaw, whatever the mounting matrices are.
        const rot::Quat ref = predictChannelAttitude(rot::multiply(yawQuat(yawDeg), rx), tx, m).quat;
        EXPECT_NEAR(headingOffsetDeg(rx, tx, ref, m), yawDeg, 1e-9);
    }
    // Wrapping: a discrepancy of 190 degrees is reported as -170.
    EXPECT_NEAR(headingOffsetDeg(yawQuat(-190.0), rot::kIdentity, rot::kIdentity, identityMounting()), -170.0, 1e-9);
}

TEST(RotateVqfYaw, TurnsOnlyTheHeadingByTheRequest)
{
    const ChannelMounting m = identityMounting();
    for (double yawDeg : {-10.0, 0.0, 30.0, 179.0}) {
        VQF filter = exercisedFilter();
        // This has to be a copy: the next call changes the filter, and a reference to its state
        // would compare the new values with themselves.
        const VQFState before = filter.getState();
        const rot::Quat q6Before = filter.getQuat6D();
        ASSERT_TRUE(rotateVqfYaw(filter, m, yawDeg));
        const VQFState& after = filter.getState();
        // Tilt, bias, its covariance and the rest state are compared exactly, since a pure heading
        // change has no reason to recompute them even with a rounding error.
        EXPECT_EQ(after.accQuat, before.accQuat);
        EXPECT_EQ(after.bias, before.bias);
        EXPECT_EQ(after.biasP, before.biasP);
        EXPECT_EQ(after.restT, before.restT);
        EXPECT_EQ(after.restDetected, before.restDetected);
        // The turn must act from the left, in the reference frame. The inclination check that
        // follows would also accept a wrong yaw angle, so both are needed.
        EXPECT_LT(rot::quatAngle(filter.getQuat6D(), rot::multiply(yawQuat(yawDeg), q6Before)), 1e-12);
        EXPECT_NEAR(test_support::inclinationErrorDeg(filter.getQuat6D(), q6Before), 0.0, 1e-9);
    }
}

TEST(RotateVqfYaw, ZeroesTheMeasuredHeadingOffset)
{
    VQF filter(1.0 / 120.0);
    const ChannelMounting m = identityMounting();
    // A fresh filter turned by -10 reads an offset of +10 against an identity reference. Passing
    // that +10 straight back, without a sign change, must bring the heading to 0; this fixes the
    // sign convention shared by the two functions.
    ASSERT_TRUE(rotateVqfYaw(filter, m, -10.0));
    const double offsetDeg = headingOffsetDeg(filter.getQuat6D(), rot::kIdentity, rot::kIdentity, m);
    EXPECT_NEAR(offsetDeg, 10.0, 1e-9);
    ASSERT_TRUE(rotateVqfYaw(filter, m, offsetDeg));
    EXPECT_NEAR(headingOffsetDeg(filter.getQuat6D(), rot::kIdentity, rot::kIdentity, m), 0.0, 1e-9);
}

TEST(RotateVqfYaw, RefusedRequestsLeaveTheFilter)
{
    VQF filter = exercisedFilter();
    const rot::Quat before = filter.getQuat6D();
    ChannelMounting notSetUp = identityMounting();
    notSetUp.valid = 0;
    EXPECT_FALSE(rotateVqfYaw(filter, notSetUp, 10.0));
    EXPECT_FALSE(rotateVqfYaw(filter, identityMounting(), kNaN));
    EXPECT_FALSE(rotateVqfHeading(filter, {kNaN, 0, 0, 1}));
    // One exact comparison after all three refusals shows that none of them altered the
    // orientation.
    EXPECT_EQ(filter.getQuat6D(), before);
    EXPECT_TRUE(rotateVqfHeading(filter, {0, 0, 0, 0})); // the zero quaternion is the identity
    EXPECT_LT(rot::quatAngle(filter.getQuat6D(), before), 1e-12);
}

// Transmitter filter quaternions along a random motion, and a receiver rigidly fixed to
// it whose filter's reference frame is turned by -offset about the vertical.
struct RigidWindow {
    // Both vectors have one entry per sample, and entries with the same index belong to the same
    // instant.
    std::vector<rot::Quat> tx, rx;
};

RigidWindow rigidWindow(double offsetDeg, std::size_t count, const rot::Quat& relative)
{
    test_support::ImuTrajectorySettings s;
    // The count is turned into a duration at 120 samples per second, so 240 gives 2 s and 30 gives
    // 0.25 s.
    s.durationS = count / 120.0;
    s.maxRateDps = 90.0;
    s.gyroNoiseDps = 0.0;
    s.accNoiseMps2 = 0.0;
    RigidWindow w;
    for (const auto& sample : test_support::makeImuTrajectory(s)) {
        w.tx.push_back(sample.truthQuat);
        // The fixed relative rotation goes on the right, in the body frame, and the yaw error on
        // the left, in the reference frame. An offset of 37.3 thus turns the receiver by -37.3,
        // and the search must answer +37.3 to undo it.
        w.rx.push_back(rot::multiply(yawQuat(-offsetDeg), rot::multiply(sample.truthQuat, relative)));
    }
    return w;
}

TEST(SearchYawAlignment, RecoversTheOffsetOfRigidMotion)
{
    std::mt19937 rng(5);
    struct Case {
        double offsetDeg;
        double expectedDeg;
    } const kCases[] = {{37.3, 37.3}, {-61.8, -61.8}, {0.0, 0.0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.offsetDeg);
        const ChannelMounting m = randomMounting(rng);
        const RigidWindow w = rigidWindow(c.offsetDeg, 240, randomRotation(rng));
        // Starting from NaN makes the checks below fail if a successful search does not write its
        // outputs.
        double yawDeg = kNaN, cost = kNaN;
        ASSERT_TRUE(searchYawAlignment(w.tx, w.rx, m, &yawDeg, &cost));
        // The result may miss the true offset by a tenth of a degree; the extra 1e-9 absorbs
        // rounding when the error lands on that limit.
        EXPECT_NEAR(yawDeg, c.expectedDeg, 0.1 + 1e-9);
        EXPECT_LT(cost, 1e-3);
    }
}

TEST(SearchYawAlignment, StaysWithinTheSearchRange)
{
    std::mt19937 rng(8);
    // An offset of 135 cannot be reached within -90 to 90, so the test asks for a bounded answer
    // and not for a correct one.
    const RigidWindow w = rigidWindow(135.0, 240, randomRotation(rng));
    double yawDeg = kNaN;
    ASSERT_TRUE(searchYawAlignment(w.tx, w.rx, identityMounting(), &yawDeg));
    EXPECT_GE(yawDeg, -90.0);
    EXPECT_LE(yawDeg, 90.0);
}

TEST(SearchYawAlignment, RefusesUnusableWindows)
{
    const RigidWindow w = rigidWindow(20.0, 30, rot::kIdentity);
    // Windows of 29 samples lie one below the 30 that the last check accepts, so the two together
    // pin the minimum length.
    const std::vector<rot::Quat> shortTx(w.tx.begin(), w.tx.begin() + 29), shortRx(w.rx.begin(), w.rx.begin() + 29);
    const std::vector<rot::Quat> nanRx(30, rot::Quat{kNaN, 0, 0, 1});
    ChannelMounting notSetUp = identityMounting();
    notSetUp.valid = 0;
    // These marker values must survive the refused calls, which shows that outputs are written on
    // success alone.
    double yawDeg = 123.0, cost = 456.0;
    EXPECT_FALSE(searchYawAlignment(shortTx, shortRx, identityMounting(), &yawDeg, &cost));
    EXPECT_FALSE(searchYawAlignment(w.tx, nanRx, identityMounting(), &yawDeg, &cost));
    EXPECT_FALSE(searchYawAlignment(w.tx, shortRx, identityMounting(), &yawDeg, &cost));
    EXPECT_FALSE(searchYawAlignment(w.tx, w.rx, notSetUp, &yawDeg, &cost));
    EXPECT_FALSE(searchYawAlignment(w.tx, w.rx, identityMounting(), nullptr, &cost));
    EXPECT_EQ(yawDeg, 123.0);
    EXPECT_EQ(cost, 456.0);
    // The window that was refused with a bad partner, mounting or pointer is accepted with good
    // ones, and the cost pointer may be left out.
    EXPECT_TRUE(searchYawAlignment(w.tx, w.rx, identityMounting(), &yawDeg));
}

TEST(YawAlignmentCost, NeedsTwoValidSamples)
{
    const std::vector<rot::Quat> tx(2, rot::kIdentity);
    // Two pairs are given but one holds a NaN, leaving a single usable pair, which says nothing
    // about how the relative attitude varies.
    const std::vector<rot::Quat> oneValid{rot::kIdentity, {kNaN, 0, 0, 1}};
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(yawAlignmentCost(0.0, tx, oneValid, identityMounting()), inf);
    EXPECT_EQ(yawAlignmentCost(0.0, tx, std::vector<rot::Quat>(3, rot::kIdentity), identityMounting()), inf);
    EXPECT_EQ(yawAlignmentCost(kNaN, tx, tx, identityMounting()), inf);
    // Two identical pairs are enough, and with no variation between them the cost is exactly 0.
    EXPECT_EQ(yawAlignmentCost(0.0, tx, tx, identityMounting()), 0.0);
}

} // namespace
} // namespace tavelin_magsensor

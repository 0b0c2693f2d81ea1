/*
 * Feeds an AttitudeSourceBank synthetic accelerometer samples in g and gyroscope samples in
 * degrees per second, then checks which samples reach its filters and what attitude comes out. The
 * transmitter has to accept a usable sample first; until then channel updates return an invalid
 * output and leave the channel's filter untouched. After that, a channel with a valid mounting
 * runs its own filter, and its output is that filter's attitude relative to the transmitter's.
 * Mountings and mode outlive a reset, while filter state does not.
 */
#include "attitude/attitude_source_bank.h"
#include "support/imu_trajectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavelin_magsensor {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const Eigen::Vector3d kLevelG(0.0, 0.0, 1.0);

// Sets only the flag; the rotations keep their defaults, which the tests below rely on being
// identities.
ChannelMounting validMounting()
{
    ChannelMounting m;
    m.valid = 1;
    return m;
}

AttitudeSourceInput sampleInput(const Eigen::Vector3d& accG, const Eigen::Vector3d& gyroDps = Eigen::Vector3d::Zero())
{
    AttitudeSourceInput in;
    in.acc = accG;
    in.gyro = gyroDps;
    return in;
}

// Reads the accelerometer low-pass start-up counter as a sample count. The tests compare it only
// with 0 and 1, enough to tell an untouched filter from one that took its first sample. The filter
// pointer is dereferenced unchecked, so the channel must be one the bank holds.
int filterSamples(const AttitudeSourceBank& bank, int channel)
{
    return bank.channelFilter(channel)->getState().accLp.initCount;
}

TEST(AttitudeSourceBank, SamplePeriodReachesEveryFilter)
{
    // A zero or negative period falls back to 1/120 s, about 8.33 ms, while 0.01 s is kept. Exact
    // comparison works because the period is handed on without arithmetic.
    struct Case {
        double requestedS;
        double expectedS;
    } const kCases[] = {{0.0, 1.0 / 120.0}, {-1.0, 1.0 / 120.0}, {0.01, 0.01}};
    for (const Case& c : kCases) {
        const auto bank = AttitudeSourceBank::create(c.requestedS);
        EXPECT_EQ(bank->samplePeriodS(), c.expectedS);
        EXPECT_EQ(bank->mode(), 1);
        EXPECT_EQ(bank->transmitterFilter().getCoeffs().gyrTs, c.expectedS);
        for (int ch = 0; ch < AttitudeSourceBank::kChannelCount; ++ch) {
            EXPECT_EQ(bank->channelFilter(ch)->getCoeffs().gyrTs, c.expectedS);
            EXPECT_EQ(bank->channelFilter(ch)->getCoeffs().accTs, c.expectedS);
        }
    }
}

TEST(AttitudeSourceBank, UnusableSamplesAreDropped)
{
    AttitudeSourceBank bank(0.0);
    bank.setChannelMounting(0, validMounting());

    // Nothing before the transmitter has a usable sample.
    EXPECT_EQ(bank.updateChannel(0, sampleInput(kLevelG)).valid, 0);
    // Neither call may make the transmitter ready: the first has no gravity direction, the second
    // a good acceleration but a NaN rate. One bad component rejects the whole sample, so the
    // transmitter filter's count also stays 0.
    bank.updateTransmitter(Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero());
    bank.updateTransmitter(kLevelG, Eigen::Vector3d(kNaN, 0, 0));
    EXPECT_FALSE(bank.transmitterReady());
    EXPECT_EQ(bank.updateChannel(0, sampleInput(kLevelG)).valid, 0);
    EXPECT_EQ(filterSamples(bank, 0), 0);
    EXPECT_EQ(bank.transmitterFilter().getState().accLp.initCount, 0);

    bank.updateTransmitter(kLevelG, Eigen::Vector3d::Zero());
    ASSERT_TRUE(bank.transmitterReady());
    // With the transmitter ready, each refusal below is due to the sample or the channel alone. An
    // acceleration of exactly 1e-6 g still counts as none.
    struct Case {
        const char* name;
        int channel;
        AttitudeSourceInput input;
    } const kCases[] = {
        {"zero acceleration", 0, sampleInput(Eigen::Vector3d::Zero())},
        {"acceleration at the floor", 0, sampleInput(Eigen::Vector3d(1e-6, 0, 0))},
        {"NaN in the gyroscope", 0, sampleInput(kLevelG, Eigen::Vector3d(0, kNaN, 0))},
        {"infinite acceleration", 0, sampleInput(Eigen::Vector3d(0, 0, INFINITY))},
        {"channel without mounting", 1, sampleInput(kLevelG)},
        {"channel above 5", 6, sampleInput(kLevelG)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const AttitudeSourceOutput out = bank.updateChannel(c.channel, c.input);
        EXPECT_EQ(out.valid, 0);
        // A refused sample yields a well-formed neutral output: the identity rotation, and NaN
        // rather than 0 for the rate, since 0 would read as a receiver at rest.
        EXPECT_EQ(out.quat, rot::kIdentity);
        EXPECT_TRUE(std::isnan(out.rxRateDps));
    }
    // Refused samples must not touch the filter, as a single NaN would persist in its recursive
    // state. The next good sample is therefore counted as the first.
    EXPECT_EQ(filterSamples(bank, 0), 0);
    EXPECT_EQ(filterSamples(bank, 1), 0);
    EXPECT_EQ(bank.updateChannel(0, sampleInput(kLevelG)).valid, 1);
    EXPECT_EQ(filterSamples(bank, 0), 1);
}

TEST(AttitudeSourceBank, MountingMadeValidLaterStartsTheFilterWhereItStood)
{
    AttitudeSourceBank bank(0.0);
    // The flag says valid but the matrix holds a NaN. The setter stores both as given, and it is
    // the update that refuses to use them.
    ChannelMounting broken = validMounting();
    broken.imu_R_ic(2, 2) = kNaN;
    bank.setChannelMounting(2, broken);
    EXPECT_EQ(bank.channelMounting(2).valid, 1); // stored as given
    bank.updateTransmitter(kLevelG, Eigen::Vector3d::Zero());
    for (int i = 0; i < 10; ++i) {
        bank.updateChannel(2, sampleInput(kLevelG));
    }
    EXPECT_EQ(filterSamples(bank, 2), 0);
    // The ten earlier samples were dropped, not queued, so repairing the mounting makes the next
    // sample number 1.
    bank.setChannelMounting(2, validMounting());
    EXPECT_EQ(bank.updateChannel(2, sampleInput(kLevelG)).valid, 1);
    EXPECT_EQ(filterSamples(bank, 2), 1);
}

TEST(AttitudeSourceBank, ResetKeepsMountingsAndModeButRestartsFilters)
{
    AttitudeSourceBank bank(0.0);
    bank.setChannelMounting(3, validMounting());
    bank.setMode(3);
    bank.updateTransmitter(kLevelG, Eigen::Vector3d(0, 0, 20));
    for (int i = 0; i < 50; ++i) {
        bank.updateChannel(3, sampleInput(kLevelG, Eigen::Vector3d(0, 0, 20)));
    }
    // Clears the transmitter's readiness along with the filters. Channel 3 keeps its mounting, yet
    // its next update is refused until the transmitter has taken a new sample.
    bank.reset();
    EXPECT_FALSE(bank.transmitterReady());
    EXPECT_EQ(bank.transmitterQuat(), rot::kIdentity);
    EXPECT_EQ(filterSamples(bank, 3), 0);
    EXPECT_EQ(bank.mode(), 3);
    EXPECT_TRUE(bank.channelMounting(3).isValid());
    EXPECT_FALSE(bank.isChannelCoupled(3));
    EXPECT_EQ(bank.updateChannel(3, sampleInput(kLevelG)).valid, 0);
    bank.updateTransmitter(kLevelG, Eigen::Vector3d::Zero());
    EXPECT_EQ(bank.updateChannel(3, sampleInput(kLevelG)).valid, 1);
}

TEST(AttitudeSourceBank, ChannelAboveFiveIsIgnored)
{
    AttitudeSourceBank bank(0.0);
    bank.setChannelMounting(6, validMounting());
    bank.updateTransmitter(kLevelG, Eigen::Vector3d::Zero());
    // An impossible quaternion serves as a marker: if a rejected channel wrote through the
    // pointer, the final comparison would show it.
    rot::Quat q{9, 9, 9, 9};
    // Covers a negative index, the first index past the last channel, and one far outside.
    for (int ch : {-1, 6, 100}) {
        EXPECT_EQ(bank.channelMounting(ch).valid, 0);
        EXPECT_TRUE(bank.channelMounting(ch).imu_R_ic.isIdentity());
        EXPECT_FALSE(bank.channelQuat6D(ch, &q));
        EXPECT_EQ(bank.channelAttitude(ch).valid, 0);
        EXPECT_FALSE(bank.isChannelCoupled(ch));
        EXPECT_FALSE(bank.isChannelStronglyCoupled(ch));
        EXPECT_FALSE(bank.applyChannelYaw(ch, 10.0));
        EXPECT_FALSE(bank.setChannelMagInterference(ch, 1, 5));
        EXPECT_EQ(bank.correctChannelHeading(ch, sampleInput(kLevelG)), 0);
        EXPECT_FALSE(bank.bootstrapMode(ch));
        EXPECT_EQ(bank.totalCorrectionDeg(ch), 0.0);
    }
    EXPECT_EQ(q, (rot::Quat{9, 9, 9, 9}));
}

TEST(AttitudeSourceBank, ReportsFilterQuaternionAndComposedAttitude)
{
    // Receiver tilted 30 degrees about x, transmitter level, identity mountings: the
    // composed attitude is the receiver's tilt.
    const double half = 15.0 * rot::kDegToRad;
    // Quaternions are stored x, y, z, w and take half the angle: 30 degrees gives sin 15 = 0.259
    // in x and cos 15 = 0.966 in w.
    const rot::Quat tilt{std::sin(half), 0.0, 0.0, std::cos(half)};
    // The transpose takes the vertical from the level frame into the tilted sensor's own axes,
    // giving about (0, 0.5, 0.866) g.
    const Eigen::Vector3d tiltedG = rot::toMatrix(tilt).transpose() * kLevelG;
    AttitudeSourceBank bank(0.0);
    bank.setChannelMounting(0, validMounting());
    rot::Quat q6{};
    EXPECT_FALSE(bank.channelQuat6D(0, &q6)); // transmitter not ready
    AttitudeSourceOutput out;
    // 240 samples at 1/120 s are two seconds for the filters to settle on the tilt.
    for (int i = 0; i < 240; ++i) {
        bank.updateTransmitter(kLevelG, Eigen::Vector3d::Zero());
        out = bank.updateChannel(0, sampleInput(tiltedG));
    }
    ASSERT_TRUE(bank.channelQuat6D(0, &q6));
    EXPECT_NEAR(q6[0], std::sin(half), 1e-3); // x, y, z, w order
    EXPECT_NEAR(q6[3], std::cos(half), 1e-3);
    EXPECT_EQ(out.valid, 1);
    // quatAngle returns radians, so the tolerance is about 0.06 degrees.
    EXPECT_LT(rot::quatAngle(out.quat, tilt), 1e-3);
    EXPECT_EQ(bank.channelAttitude(0).quat, out.quat);
    EXPECT_EQ(out.rigidlyCoupled, 1); // both at rest
    EXPECT_EQ(out.rxRateDps, 0.0);
}

TEST(AttitudeSourceBank, ApplyChannelYawTurnsAboutTheVertical)
{
    AttitudeSourceBank bank(0.0);
    bank.setChannelMounting(0, validMounting());
    EXPECT_FALSE(bank.applyChannelYaw(0, 30.0)); // transmitter not ready
    const Eigen::Vector3d tiltedG(0.3, -0.2, 0.93);
    for (int i = 0; i < 120; ++i) {
        bank.updateTransmitter(kLevelG, Eigen::Vector3d::Zero());
        bank.updateChannel(0, sampleInput(tiltedG.normalized()));
    }
    // Both snapshots are taken before the rejected calls, so the final comparison also shows that
    // a NaN yaw and a yaw on another channel left this filter alone.
    const VQFState before = bank.channelFilter(0)->getState();
    const rot::Quat q6Before = bank.channelFilter(0)->getQuat6D();
    EXPECT_FALSE(bank.applyChannelYaw(0, kNaN));
    EXPECT_FALSE(bank.applyChannelYaw(1, 30.0)); // no valid mounting
    EXPECT_TRUE(bank.bootstrapMode(0));
    ASSERT_TRUE(bank.applyChannelYaw(0, 30.0));
    // A yaw applied from outside ends the bootstrap just as a measured one does; the refused calls
    // before it did not.
    EXPECT_FALSE(bank.bootstrapMode(0));
    const double half = 15.0 * rot::kDegToRad;
    // Multiplying on the left turns about the level frame's vertical, not the sensor's tilted z
    // axis. The half angle of 15 degrees makes a 30 degree turn.
    const rot::Quat expected = rot::multiply({0, 0, std::sin(half), std::cos(half)}, q6Before);
    EXPECT_LT(rot::quatAngle(bank.channelFilter(0)->getQuat6D(), expected), 1e-12);
    // The tilt correction and the bias estimate must survive, so the turn has to be carried by
    // another part of the filter state.
    EXPECT_EQ(bank.channelFilter(0)->getState().accQuat, before.accQuat);
    EXPECT_EQ(bank.channelFilter(0)->getState().bias, before.bias);
}

TEST(AttitudeSourceBank, RigidFingerFollowsTheTransmitterUnderMotion)
{
    // A receiver rigidly fixed to the transmitter, each with its own noise: once both
    // filters share the heading the composed attitude stays the relative one. (Gyroscope
    // biases would add a slow relative heading drift, which the heading correction removes.)
    test_support::ImuTrajectorySettings s;
    s.durationS = 30.0;
    s.maxRateDps = 120.0;
    const auto tx = test_support::makeImuTrajectory(s);
    const double half = 20.0 * rot::kDegToRad;
    // A 40 degree rotation about y, written with its half angle of 20 degrees.
    const rot::Quat relative{0.0, std::sin(half), 0.0, std::cos(half)};
    const Eigen::Matrix3d toRx = rot::toMatrix(relative).transpose();
    // A different seed keeps the receiver's gyroscope noise independent of the transmitter's.
    s.seed = 2;
    s.maxRateDps = 0.0; // noise and bias only; the motion comes from the transmitter
    const auto rxNoise = test_support::makeImuTrajectory(s);

    AttitudeSourceBank bank(0.0);
    bank.setChannelMounting(4, validMounting());
    double worstDeg = 0.0;
    for (std::size_t i = 0; i < tx.size(); ++i) {
        const Eigen::Vector3d txGyro = tx[i].gyroRadS * rot::kRadToDeg;
        bank.updateTransmitter(tx[i].accMps2 / test_support::kTestGravityMps2, txGyro);
        const Eigen::Vector3d rxRate = toRx * tx[i].trueRateRadS;
        // Subtracting the true rate leaves only the gyroscope error, which is added to the
        // transmitter's motion seen in receiver axes.
        const Eigen::Vector3d rxGyro = rxRate + (rxNoise[i].gyroRadS - rxNoise[i].trueRateRadS);
        const Eigen::Vector3d rxAcc = toRx * (tx[i].accMps2);
        const AttitudeSourceOutput out = bank.updateChannel(4, sampleInput(rxAcc / test_support::kTestGravityMps2,
                                                                           rxGyro * rot::kRadToDeg));
        ASSERT_EQ(out.valid, 1);
        // Accelerometers fix tilt but not heading, so the two filters start with unrelated
        // headings. One yaw by the measured offset aligns them; this frame is left out of the
        // worst error.
        if (i == 0) {
            // Align the receiver filter's heading to the transmitter's once.
            rot::Quat q6{};
            ASSERT_TRUE(bank.channelQuat6D(4, &q6));
            ASSERT_TRUE(bank.applyChannelYaw(4, headingOffsetDeg(q6, bank.transmitterQuat(), relative,
                                                                  bank.channelMounting(4))));
            continue;
        }
        worstDeg = std::max(worstDeg, rot::quatAngle(bank.channelAttitude(4).quat, relative) * rot::kRadToDeg);
    }
    RecordProperty("worstRelativeErrorDeg", std::to_string(worstDeg));
    EXPECT_LT(worstDeg, 1.0);
    EXPECT_TRUE(bank.isChannelCoupled(4));
}

} // namespace
} // namespace tavelin_magsensor

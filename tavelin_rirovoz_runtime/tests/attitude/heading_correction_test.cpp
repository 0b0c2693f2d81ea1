/*
 * Exercises the correction that turns a channel filter's heading towards a magnetic reference
 * attitude. During the bootstrap, weighted offset measurements gather in a window, and the
 * eightieth ends the stage with one bounded yaw. After that a scalar filter estimates the offset
 * and applies a limited part of it per frame, lowering its estimate by what was applied. In each
 * frame setChannelMagInterference goes before correctChannelHeading, because it ages that filter
 * and decides whether the frame may be measured. The last test closes the loop with drifting
 * gyroscopes.
 */
#include "attitude/attitude_source_bank.h"
#include "support/imu_trajectory.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tavelin_magsensor {
namespace {

const Eigen::Vector3d kLevelG(0.0, 0.0, 1.0);

// A level, resting transmitter and channel 0 with identity mountings: the predicted
// attitude is the identity, so a magnetic reference Rz(x) measures an offset of x.
class HeadingCorrection : public ::testing::Test {
protected:
    // Tests also call this by hand after bank.reset(), which drops the transmitter's readiness and
    // restarts the filters. The transmitter sample has to come before the channel's, or the
    // channel update is refused. The channel sample carries no reference, so the window is still
    // empty afterwards.
    void SetUp() override
    {
        ChannelMounting m;
        m.valid = 1;
        bank.setChannelMounting(0, m);
        bank.setMode(3);
        bank.updateTransmitter(kLevelG, Eigen::Vector3d::Zero());
        AttitudeSourceInput in;
        in.acc = kLevelG;
        bank.updateChannel(0, in);
    }

    // The defaults describe a measurement of the best grade: a low rho, and rates of 5 deg/s, well
    // under the 40 deg/s limit.
    static AttitudeSourceInput reference(double offsetDeg, double rho = 0.02, double rhoScale = 0.2)
    {
        AttitudeSourceInput in;
        in.acc = kLevelG;
        in.refQuat = yawQuat(offsetDeg);
        in.refValid = 1;
        in.rho = rho;
        in.rhoScale = rhoScale;
        in.rxGyroNormDps = 5.0;
        in.txGyroNormDps = 5.0;
        return in;
    }

    // Ends the bootstrap without turning the filter.
    void finishBootstrap() { ASSERT_TRUE(bank.applyChannelYaw(0, 0.0)); }

    // One frame in the required order. A key equal to the previous one is treated as the same
    // frame and does not age the filter, so callers count it up.
    int32_t frame(int32_t key, const AttitudeSourceInput& in)
    {
        bank.setChannelMagInterference(0, 0, key);
        return bank.correctChannelHeading(0, in);
    }

    const HeadingCorrectionState& state() const { return *bank.headingState(0); }

    AttitudeSourceBank bank{0.0};
};

TEST_F(HeadingCorrection, BootstrapAppliesOneBoundedYawAfterEightyMeasurements)
{
    // A 40 degree offset is applied whole and 120 is cut to 90, while 10 yields only 2 and 1
    // yields nothing. The sign follows the offset.
    struct Case {
        double offsetDeg;
        double appliedDeg;
    } const kCases[] = {{40.0, 40.0}, {-40.0, -40.0}, {10.0, 2.0}, {-10.0, -2.0}, {1.0, 0.0}, {120.0, 90.0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.offsetDeg);
        bank.reset();
        SetUp();
        // One short of a full window: nothing may be applied and the bootstrap must still be
        // running.
        for (int i = 0; i < 79; ++i) {
            ASSERT_EQ(bank.correctChannelHeading(0, reference(c.offsetDeg)), 0);
        }
        EXPECT_EQ(state().samples.count, 79);
        EXPECT_TRUE(bank.bootstrapMode(0));
        EXPECT_FALSE(bank.hasHeadingBaseOffset(0));
        // The return value tells whether the filter was turned, not whether the bootstrap ended:
        // at 1 degree it is 0, yet the stage is over.
        EXPECT_EQ(bank.correctChannelHeading(0, reference(c.offsetDeg)), c.appliedDeg != 0.0 ? 1 : 0);
        EXPECT_FALSE(bank.bootstrapMode(0));
        EXPECT_TRUE(bank.hasHeadingBaseOffset(0));
        EXPECT_EQ(bank.headingBaseOffsetDeg(0), 0.0);
        EXPECT_TRUE(bank.allowVqfCorrection(0));
        EXPECT_NEAR(bank.lastCorrectionDeg(0), c.appliedDeg, 1e-12);
        EXPECT_NEAR(bank.totalCorrectionDeg(0), c.appliedDeg, 1e-12);
        // The window is emptied and the second stage starts untouched at variance 25, so the
        // measurements used for the bootstrap are not counted again.
        EXPECT_EQ(state().samples.count, 0);
        EXPECT_EQ(state().filter.initialised, 0);
        EXPECT_EQ(state().filter.varianceDeg2, 25.0);
        EXPECT_EQ(bank.headingWindowCount(0), 0);
        rot::Quat q6{};
        ASSERT_TRUE(bank.channelQuat6D(0, &q6));
        // Measuring again shows that the filter really turned: 120 degrees less the 90 applied
        // leaves 30, and 10 less 2 leaves 8.
        EXPECT_NEAR(headingOffsetDeg(q6, bank.transmitterQuat(), yawQuat(c.offsetDeg), bank.channelMounting(0)),
                    c.offsetDeg - c.appliedDeg, 1e-9);
    }
}

TEST_F(HeadingCorrection, WeightedMedianOfTheWindow)
{
    HeadingSampleList list;
    EXPECT_EQ(weightedMedianDeg(list), 0.0);
    // The weights sum to 33, so the median lies where the running weight passes 16.5. In sorted
    // order -5 comes first and its 25 passes that alone; without weights the middle would lie
    // between 12 and 30.
    for (auto [offset, weight] : {std::pair{30.0, 1.0}, {-5.0, 25.0}, {12.0, 6.0}, {400.0, 1.0}}) {
        EXPECT_TRUE(pushHeadingSample(list, offset, weight));
    }
    EXPECT_EQ(list.samples[3].offsetDeg, 40.0); // wrapped on entry
    EXPECT_EQ(weightedMedianDeg(list), -5.0); // 25 of 33 at -5
    // A sample without weight or with a NaN offset is refused, so neither can enter the sort.
    EXPECT_FALSE(pushHeadingSample(list, 1.0, 0.0));
    EXPECT_FALSE(pushHeadingSample(list, NAN, 1.0));
}

TEST_F(HeadingCorrection, MeasurementQualitySetsWeightAndVariance)
{
    // Better solutions get more window weight and less filter variance: rho 0.02 gives 25 and 1,
    // 0.032 gives 6 and 4, 0.05 gives 1 and 25. The window also wants rho under half of rhoScale,
    // so 0.03 against 0.05 / 2 = 0.025 is refused there but still accepted by the filter. A
    // negative rho is refused by both.
    struct Case {
        const char* name;
        double rho;
        double rhoScale;
        double windowWeight; // 0: not taken by the bootstrap window
        double filterVarianceDeg2; // 0: not taken by the filter
    } const kCases[] = {
        {"good solution", 0.02, 0.2, 25.0, 1.0},
        {"fair solution", 0.032, 0.2, 6.0, 4.0},
        {"quality exactly 0.8", 0.05, 0.2, 1.0, 25.0},
        {"quality below 0.8", 0.0501, 0.2, 0.0, 0.0},
        {"window needs rho below half the scale", 0.03, 0.05, 0.0, 4.0},
        {"within half of a small scale", 0.02, 0.05, 25.0, 1.0},
        {"no scale", 0.02, 0.0, 0.0, 1.0},
        {"unknown residual", -1.0, 0.2, 0.0, 0.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        bank.reset();
        SetUp();
        bank.correctChannelHeading(0, reference(5.0, c.rho, c.rhoScale));
        EXPECT_EQ(state().samples.count, c.windowWeight > 0.0 ? 1 : 0);
        if (c.windowWeight > 0.0) {
            EXPECT_EQ(state().samples.samples[0].weight, c.windowWeight);
        }

        finishBootstrap();
        // Called without a new frame key, so no ageing is added and the variance before the update
        // is exactly 25.
        bank.correctChannelHeading(0, reference(5.0, c.rho, c.rhoScale));
        // One update from variance 25: P r / (P + r).
        const double expected = c.filterVarianceDeg2 > 0.0 ? 25.0 * c.filterVarianceDeg2 / (25.0 + c.filterVarianceDeg2)
                                                           : 25.0;
        // Measurement variance 1 gives 25 / 26 = 0.96, 4 gives 100 / 29 = 3.45 and 25 gives 12.5.
        // A refused measurement leaves 25.
        EXPECT_NEAR(state().filter.varianceDeg2, expected, 1e-12);
    }
}

TEST_F(HeadingCorrection, MeasurementsNeedModerateMotionAndAGoodReference)
{
    // Either sensor above 40 deg/s blocks the measurement, and 40 itself passes. A negative rate
    // means unknown and is not tested, so with both unknown the sample is taken.
    struct Case {
        const char* name;
        double rxDps;
        double txDps;
        uint8_t refValid;
        uint8_t interference;
        double refW;
        bool taken;
    } const kCases[] = {
        {"moderate motion", 40.0, 40.0, 1, 0, 1.0, true},
        {"receiver at 41 deg/s", 41.0, 0.0, 1, 0, 1.0, false},
        {"transmitter at 41 deg/s", 0.0, 41.0, 1, 0, 1.0, false},
        {"rates unknown", -1.0, -1.0, 1, 0, 1.0, true},
        {"only the receiver rate known", 41.0, -1.0, 1, 0, 1.0, false},
        {"reference not valid", 5.0, 5.0, 0, 0, 1.0, false},
        {"reference not finite", 5.0, 5.0, 1, 0, NAN, false},
        {"sample marked disturbed", 5.0, 5.0, 1, 1, 1.0, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        bank.reset();
        SetUp();
        AttitudeSourceInput in = reference(5.0);
        in.rxGyroNormDps = c.rxDps;
        in.txGyroNormDps = c.txDps;
        in.refValid = c.refValid;
        in.mag_interference = c.interference;
        // Replaces the 5 degree reference with an identity whose w the case can turn into NaN.
        in.refQuat = {0.0, 0.0, 0.0, c.refW};
        bank.correctChannelHeading(0, in);
        EXPECT_EQ(state().samples.count, c.taken ? 1 : 0);
    }
}

TEST_F(HeadingCorrection, InterferenceChangeDiscardsTheWindowAndBlocksTheFrame)
{
    for (int key = 1; key <= 10; ++key) {
        EXPECT_FALSE(bank.setChannelMagInterference(0, 0, key));
        bank.correctChannelHeading(0, reference(5.0));
    }
    ASSERT_EQ(state().samples.count, 10);
    // The change empties the window at once, before any correction call, because the samples were
    // gathered under the other interference state.
    EXPECT_TRUE(bank.setChannelMagInterference(0, 1, 11));
    EXPECT_EQ(state().samples.count, 0);
    EXPECT_TRUE(bank.magInterferenceChanged(0));
    EXPECT_EQ(bank.correctChannelHeading(0, reference(5.0)), 0);
    EXPECT_TRUE(bank.setChannelMagInterference(0, 0, 12)); // back again: changed once more
    EXPECT_EQ(bank.correctChannelHeading(0, reference(5.0)), 0);
    EXPECT_EQ(state().samples.count, 0);
    // The first frame whose state equals the previous one may be measured again.
    EXPECT_FALSE(bank.setChannelMagInterference(0, 0, 13));
    bank.correctChannelHeading(0, reference(5.0));
    EXPECT_EQ(state().samples.count, 1);

    // The same frame key twice answers the first call and ages the filter once.
    finishBootstrap();
    bank.setChannelMagInterference(0, 0, 20); // initialises the filter
    const double variance = state().filter.varianceDeg2;
    // Key 21 is new and adds one sample period to the variance, 1/120 or about 0.0083; the
    // repeated key adds nothing.
    EXPECT_FALSE(bank.setChannelMagInterference(0, 0, 21));
    EXPECT_FALSE(bank.setChannelMagInterference(0, 0, 21));
    EXPECT_NEAR(state().filter.varianceDeg2, variance + bank.samplePeriodS(), 1e-12);
}

TEST_F(HeadingCorrection, SameFrameKeyRepeatsTheChangedAnswer)
{
    // The first call stores both the state and the answer for key 7. The second differs in state
    // but gets the stored answer back, and the state stays 1, so two callers in one frame cannot
    // disagree.
    EXPECT_TRUE(bank.setChannelMagInterference(0, 1, 7));
    EXPECT_TRUE(bank.setChannelMagInterference(0, 0, 7)); // ignored, same frame
    EXPECT_EQ(state().mag_interference, 1);
}

TEST_F(HeadingCorrection, FilterStageAppliesAtMostSixDegreesPerFrame)
{
    finishBootstrap();
    double previousEstimate = 0.0;
    // The reference stays at 10, but the filter turns towards it, so the measured offset shrinks
    // each frame: after the first 6 degrees about 4 remain.
    for (int key = 1; key <= 12; ++key) {
        const int32_t applied = frame(key, reference(10.0));
        EXPECT_LE(std::fabs(bank.lastCorrectionDeg(0)), 6.0);
        if (key == 1) {
            EXPECT_EQ(applied, 1);
            // From variance 25 and measurement variance 1 the gain is 25 / 26, so the estimate
            // reaches 9.62. Of that 6 is applied, and 3.62 waits for later frames.
            EXPECT_EQ(bank.lastCorrectionDeg(0), 6.0);
            // The estimate rose towards 10 and dropped by what was applied.
            EXPECT_NEAR(state().filter.offsetEstDeg, 10.0 * 25.0 / 26.0 - 6.0, 1e-9);
        }
        previousEstimate = state().filter.offsetEstDeg;
    }
    EXPECT_NEAR(bank.totalCorrectionDeg(0), 10.0, 0.1);
    EXPECT_LT(std::fabs(previousEstimate), 0.1);
}

TEST_F(HeadingCorrection, OutlierIsDeweightedNotDropped)
{
    finishBootstrap();
    // Thirty agreeing frames bring the variance well below that of one measurement, so that a
    // single outlier meets a confident filter.
    for (int key = 1; key <= 30; ++key) {
        frame(key, reference(0.0));
    }
    // Ages the filter before the variance is read, so the value used below is the one the
    // outlier's update starts from.
    bank.setChannelMagInterference(0, 0, 31);
    const double variance = state().filter.varianceDeg2;
    const double estimate = state().filter.offsetEstDeg;
    ASSERT_LT(variance, 1.0);
    bank.correctChannelHeading(0, reference(60.0));
    // Gated: the step is the one a measurement exactly at the gate would give.
    const double expectedStep = variance * 6.63 / (60.0 - estimate);
    // The gate widens the innovation variance to 60 * 60 / 6.63 = 543, so with a variance of 0.1
    // the step is about 0.011 degrees instead of some 5.5. The applied yaw is added back because
    // it was already taken off the estimate.
    EXPECT_NEAR(state().filter.offsetEstDeg + bank.lastCorrectionDeg(0) - estimate, expectedStep, 1e-9);
    EXPECT_GT(expectedStep, 0.0);
    EXPECT_LT(expectedStep, 0.5);
}

TEST_F(HeadingCorrection, UpdateChannelRunsTheStepWithItsOwnRates)
{
    // The pipeline's own samples carry no reference and change nothing...
    AttitudeSourceInput noRef;
    noRef.acc = kLevelG;
    bank.updateTransmitter(kLevelG, Eigen::Vector3d::Zero());
    bank.updateChannel(0, noRef);
    EXPECT_EQ(state().samples.count, 0);
    // ...a referenced sample is measured, its missing rates taken from the gyroscopes.
    AttitudeSourceInput in = reference(5.0);
    // Negative rates ask updateChannel to fill them in from the gyroscope samples; the
    // transmitter's was zero, so the receiver's rate decides.
    in.rxGyroNormDps = -1.0;
    in.txGyroNormDps = -1.0;
    in.gyro = Eigen::Vector3d(0, 0, 45.0);
    bank.updateChannel(0, in);
    EXPECT_EQ(state().samples.count, 0); // 45 deg/s is too fast
    in.gyro = Eigen::Vector3d(0, 0, 4.0);
    bank.updateChannel(0, in);
    EXPECT_EQ(state().samples.count, 1);
}

TEST_F(HeadingCorrection, SetModeClearsGatheredStateOnlyOnChange)
{
    for (int i = 0; i < 5; ++i) {
        bank.correctChannelHeading(0, reference(5.0));
    }
    // Setting the mode already in force keeps the five samples; the switch to 1 drops them but
    // does not end the bootstrap.
    bank.setMode(3);
    EXPECT_EQ(state().samples.count, 5);
    bank.setMode(1);
    EXPECT_EQ(state().samples.count, 0);
    EXPECT_TRUE(bank.bootstrapMode(0));

    finishBootstrap();
    frame(1, reference(3.0));
    const double total = bank.totalCorrectionDeg(0);
    ASSERT_NE(total, 0.0);
    // Changing mode after the bootstrap returns the offset filter to its start, variance 25 and
    // estimate 0. The record of yaw already applied and the end of the bootstrap stay, so the
    // channel does not go back to gathering a window.
    bank.setMode(3);
    EXPECT_EQ(state().filter.varianceDeg2, 25.0);
    EXPECT_EQ(state().filter.initialised, 0);
    EXPECT_EQ(state().filter.offsetEstDeg, 0.0);
    EXPECT_FALSE(bank.bootstrapMode(0));
    EXPECT_EQ(bank.totalCorrectionDeg(0), total);
    EXPECT_TRUE(bank.allowVqfCorrection(0));
}

TEST(HeadingCorrectionLoop, MagneticReferenceHoldsTheDriftingFilterInLine)
{
    // A finger rigidly fixed to the transmitter, both gyroscopes biased, so the two
    // filters' headings drift apart; the magnetic solution gives the true relative
    // attitude every frame. The filters start with unrelated headings; the bootstrap
    // removes that offset, then the filter stage holds the composed attitude on the truth.
    test_support::ImuTrajectorySettings s;
    s.durationS = 60.0;
    s.maxRateDps = 25.0;
    s.gyroBiasDps = {0.4, -0.3, 0.5};
    const auto tx = test_support::makeImuTrajectory(s);
    // With no motion of its own this trajectory supplies only the receiver's bias and noise, which
    // are added to the rotated transmitter rate below.
    s.maxRateDps = 0.0;
    s.gyroBiasDps = {-0.3, 0.5, -0.4};
    s.seed = 4;
    const auto rxNoise = test_support::makeImuTrajectory(s);
    const rot::Quat relative = rot::normalized({0.3, -0.1, 0.2, 0.9});
    const Eigen::Matrix3d toRx = rot::toMatrix(relative).transpose();

    AttitudeSourceBank bank(0.0);
    ChannelMounting m;
    m.valid = 1;
    bank.setChannelMounting(1, m);
    bank.setMode(3);
    double worstHeadingDeg = 0.0; // from one second after the bootstrap
    double worstLateDeg = 0.0; // composed attitude once the biases have settled (20 s)
    int bootstrapEndedAt = -1;
    for (std::size_t i = 0; i < tx.size(); ++i) {
        bank.updateTransmitter(tx[i].accMps2 / test_support::kTestGravityMps2, tx[i].gyroRadS * rot::kRadToDeg);
        AttitudeSourceInput in;
        in.acc = toRx * tx[i].accMps2 / test_support::kTestGravityMps2;
        in.gyro = (toRx * tx[i].trueRateRadS + rxNoise[i].gyroRadS) * rot::kRadToDeg;
        // This sample has no reference, so the update only advances the filter. The correction
        // runs separately below, once the frame key has been set.
        bank.updateChannel(1, in);
        bank.setChannelMagInterference(1, 0, static_cast<int32_t>(i));
        AttitudeSourceInput ref = in;
        ref.refQuat = relative;
        ref.refValid = 1;
        ref.rho = 0.01;
        // Half of 0.05 is 0.025, so a rho of 0.01 is good enough for the bootstrap window.
        ref.rhoScale = 0.05;
        rot::Quat q6{};
        ASSERT_TRUE(bank.channelQuat6D(1, &q6));
        // Taken before this frame's correction, so it shows what earlier corrections left plus the
        // drift since.
        const double offsetDeg = headingOffsetDeg(q6, bank.transmitterQuat(), relative, m);
        if (i == 0) {
            RecordProperty("initialOffsetDeg", std::to_string(offsetDeg));
            // Guards the test itself: a small starting offset would let it pass without the
            // bootstrap doing anything.
            ASSERT_GT(std::fabs(offsetDeg), 15.0);
        }
        bank.correctChannelHeading(1, ref);
        if (bootstrapEndedAt < 0 && !bank.bootstrapMode(1)) {
            bootstrapEndedAt = static_cast<int>(i);
        }
        // At 120 samples a second, 120 frames give the filter stage one second to remove what the
        // bootstrap left.
        if (bootstrapEndedAt >= 0 && static_cast<int>(i) > bootstrapEndedAt + 120) {
            worstHeadingDeg = std::max(worstHeadingDeg, std::fabs(offsetDeg));
        }
        if (i > 20 * 120) {
            worstLateDeg = std::max(worstLateDeg, rot::quatAngle(bank.channelAttitude(1).quat, relative) * rot::kRadToDeg);
        }
    }
    ASSERT_GE(bootstrapEndedAt, 0);
    // Eighty measurements starting at frame 0 end at index 79, so the bound leaves room for just
    // one unmeasured frame.
    EXPECT_LE(bootstrapEndedAt, 80);
    RecordProperty("worstHeadingDeg", std::to_string(worstHeadingDeg));
    RecordProperty("worstLateDeg", std::to_string(worstLateDeg));
    EXPECT_LT(worstHeadingDeg, 0.5);
    EXPECT_LT(worstLateDeg, 1.5);
}

} // namespace
} // namespace tavelin_magsensor

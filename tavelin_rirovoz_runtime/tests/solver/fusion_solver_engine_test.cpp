// The fusion engine's bookkeeping: acquisition, coupling sign, hemisphere rule, throttling,
// re-acquisition, transmitter gating, resets and copies.

#include "solver/fusion_solver_engine.h"
#include "support/fused_channel_synth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tavelin_magsensor {
namespace {

using test_support::FusedChannelSample;

// Feeds a fusion engine synthetic samples of a still hand and compares its output with the known
// pose. An engine is first initialized with calibration and settings, then acquired on a batch of
// ten samples, and then stepped one inertial sample at a time. Steps change state held in the
// engine (failure count, filters, last result), so the order of calls and the sample indices are
// part of what is checked. Lost tracking is played by a coupling matrix full of NaN, and most
// limits are tested on both sides.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Googletest builds a new fixture for each test, so engine state does not leak between tests. The
// samples can be altered before acquire() is called, as the negated coupling and mirrored
// hemisphere tests do.
class FusionSolverEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        calib = test_support::fusedCalib();
        samples = test_support::synthFusedChannel(calib, test_support::stillHand(0.5));
    }

    // Initializes before acquiring, so a second call in the same test starts again with the new
    // settings. The ASSERT leaves only this helper when it fails; the calling test runs on.
    void acquire(const SolverSettings& settings)
    {
        engine.initialize(calib, settings, "");
        ASSERT_TRUE(test_support::acquireOn(engine, samples, 10, 120.0));
    }

    // Steps once on the newest sample's inertial data with a coupling of the caller's choice. The
    // ImuSample is built anew per call because solveImuSample writes to it when it subtracts
    // gyroscope biases.
    StepResult stepWith(const CouplingMatrix& coupling, std::int32_t index)
    {
        ImuSample imu = test_support::imuSampleOf(samples.back());
        StepResult out;
        engine.solveImuSample(out, coupling, imu, index, 1);
        return out;
    }

    CalibParams calib;
    std::vector<FusedChannelSample> samples;
    FusionSolverEngine engine;
    // A solve on this matrix cannot succeed, so each one that runs counts as a failure.
    const CouplingMatrix lost = CouplingMatrix::Constant(kNaN);
};

TEST_F(FusionSolverEngineTest, AcquisitionRate)
{
    engine.initialize(calib, test_support::fusedChannelSettings(5), "");
    EXPECT_EQ(engine.sampleRateHz(), 120.0);
    // An acquisition that fails must not leave its rate behind: the 90 Hz passed with the empty
    // batch is dropped and 120 Hz stays.
    EXPECT_FALSE(engine.acquire({}, {}, {}, 90.0));
    EXPECT_EQ(engine.sampleRateHz(), 120.0);
    EXPECT_FALSE(engine.initialised());

    // A rate of zero or infinity is ignored, but the batch is still acquired. What stays is the
    // last accepted rate, not the calibration's: after 90 Hz was taken, infinity leaves 90 and not
    // 120.
    ASSERT_TRUE(test_support::acquireOn(engine, samples, 10, 0.0));
    EXPECT_EQ(engine.sampleRateHz(), 120.0);
    EXPECT_TRUE(engine.initialised());
    ASSERT_TRUE(test_support::acquireOn(engine, samples, 10, 90.0));
    EXPECT_EQ(engine.fusionSettings().sampleRateHz, 90.0);
    ASSERT_TRUE(test_support::acquireOn(engine, samples, 10, std::numeric_limits<double>::infinity()));
    EXPECT_EQ(engine.sampleRateHz(), 90.0);

    CalibParams noRate = calib;
    // Without a usable rate in the calibration the engine falls back to 100 Hz.
    noRate.imu_rate_hz = 0.0;
    FusionSolverEngine other;
    other.initialize(noRate, test_support::fusedChannelSettings(5), "");
    EXPECT_EQ(other.sampleRateHz(), 100.0);
    EXPECT_FALSE(other.initialised());
}

TEST_F(FusionSolverEngineTest, AcquisitionReplaysTheBatchAndReportsItsLastSample)
{
    acquire(test_support::fusedChannelSettings(5));
    const StepResult& last = engine.last();
    EXPECT_TRUE(last.magneticValid);
    EXPECT_TRUE(last.reported.initialised);
    // The batch is samples 0 to 9, so the truth to compare with is that of sample 9 and not of
    // samples.back().
    const OutputPose truth = toOutputPose(samples[9].truth.positionM, samples[9].truth.quat, calib);
    EXPECT_LT((last.reportedPose.positionMm - truth.positionMm).norm(), 0.5);
    EXPECT_LT(rot::quatAngle(rot::normalized(last.reportedPose.quat), truth.quat) * rot::kRadToDeg, 0.5);
    EXPECT_EQ(last.consecutiveFailures, 0);
}

TEST_F(FusionSolverEngineTest, NegatedCouplingIsDetectedAtAcquisition)
{
    // Turning the sign of every coupling imitates a channel wired the other way round. The engine
    // has to find the sign during acquisition and apply it to later steps too, which is why a
    // further negated sample is solved below.
    for (FusedChannelSample& s : samples) {
        s.coupling = -s.coupling;
    }
    acquire(test_support::fusedChannelSettings(5));
    EXPECT_EQ(engine.sign(), -1);
    const StepResult out = stepWith(samples.back().coupling, 40);
    ASSERT_TRUE(out.magneticValid);
    const OutputPose truth = toOutputPose(samples.back().truth.positionM, samples.back().truth.quat, calib);
    EXPECT_LT((out.reportedPose.positionMm - truth.positionMm).norm(), 0.5);
}

// For the thumb (channel 0) the outer side is positive x on the right hand and negative x on the
// left, and the z limit includes 40 mm. For the finger rows the seed is mirrored with y below zero
// and z strictly below 20 mm, so 19.9 mirrors and 20.0 does not. The forearm and a missing channel
// are left alone even at y = -50 mm.
TEST(HemisphereRule, Table)
{
    struct Case {
        const char* name;
        int channel;
        bool leftHand;
        Eigen::Vector3d outMm;
        bool mirrored;
    } const cases[] = {
        {"right thumb on the outer side", 0, false, {5.0, 0.0, 30.0}, true},
        {"left thumb at the same place", 0, true, {5.0, 0.0, 30.0}, false},
        {"left thumb on its outer side", 0, true, {-5.0, 0.0, 30.0}, true},
        {"thumb at z 40 mm", 0, false, {5.0, 0.0, 40.0}, true},
        {"thumb above 40 mm", 0, false, {5.0, 0.0, 41.0}, false},
        {"finger below the plane band", 2, false, {60.0, -1.0, 19.9}, true},
        {"finger at z 20 mm", 2, false, {60.0, -1.0, 20.0}, false},
        {"finger with positive y", 4, true, {60.0, 1.0, 0.0}, false},
        {"forearm", 5, false, {60.0, -50.0, 0.0}, false},
        {"no channel", -1, false, {60.0, -50.0, 0.0}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mirrorsAcquiredSeed(c.channel, c.leftHand, c.outMm), c.mirrored) << c.name;
    }
}

TEST_F(FusionSolverEngineTest, FingerAcquiredBelowThePalmIsTrackedInTheMirroredHemisphere)
{
    test_support::HandMotion motion = test_support::stillHand(0.5);
    // Places the hand where the output position has negative y and low z, so that the finger rule
    // in the table above applies. The next ASSERT guards this setup: if the mounting transform
    // changed the sign of y, the test would no longer exercise the mirroring.
    motion.centreM = {0.10, -0.05, -0.005};
    samples = test_support::synthFusedChannel(calib, motion);
    ASSERT_LT(toOutputPosition(motion.centreM, calib.T_pos_rigid).y(), 0.0);
    acquire(test_support::fusedChannelSettings(1));
    // The coils' offsets make the field only nearly symmetric: the mirrored solution lies
    // near -p, not on it.
    const Eigen::Vector3d trackedMm = engine.last().magneticPose.positionMm;
    EXPECT_GT(trackedMm.y(), 0.0);
    // The comparison is with the negated sensor position put through the same transform, since the
    // mirroring happens in sensor coordinates before the mounting offset. Negating the output
    // position would give another point.
    EXPECT_LT((trackedMm - toOutputPosition(-motion.centreM, calib.T_pos_rigid)).norm(), 10.0);
}

TEST_F(FusionSolverEngineTest, ThrottleSolvesOnlyOnEveryPeriodWhileFailing)
{
    acquire(test_support::fusedChannelSettings(5));
    // Three failed solves bring the engine into the throttled state that the table below starts
    // from.
    for (int n = 20; n <= 22; ++n) {
        stepWith(lost, n);
    }
    ASSERT_EQ(engine.consecutiveFailures(), 3);
    struct Case {
        std::int32_t index;
        // Solves fall on indices 24, 49 and 74, which are 25 apart. The jump from 25 to 48 shows
        // that the schedule follows the sample index and not the number of calls: 49 is solved
        // though only two calls came between it and 24.
        bool solved;
    } const cases[] = {{23, false}, {24, true}, {25, false}, {48, false}, {49, true}, {50, false}};
    for (const Case& c : cases) {
        const StepResult out = stepWith(lost, c.index);
        EXPECT_EQ(out.magnetic.status != CoilSolveStatus::None, c.solved) << c.index;
    }
    // A valid solve ends the failing state.
    EXPECT_TRUE(stepWith(samples.back().coupling, 74).magneticValid);
    // Index 75 is off the schedule and is solved all the same, because the valid solve at 74 ended
    // the throttling. The first valid solve therefore had to wait for a scheduled index.
    EXPECT_TRUE(stepWith(samples.back().coupling, 75).magneticValid);
    EXPECT_EQ(engine.consecutiveFailures(), 0);
}

TEST_F(FusionSolverEngineTest, ReacquisitionAfterSixtyFailuresThenCooldown)
{
    SolverSettings settings = test_support::fusedChannelSettings(5);
    // With throttling on, most failing steps would skip the solve; switched off, each lost step
    // runs one.
    settings.lostSolveThrottle = false;
    acquire(settings);
    std::vector<int> attempts;
    for (int k = 1; k <= 320; ++k) {
        // Sixty failures come first, so the first attempt is at step 61. The next is due 120 steps
        // later, at 181, but is not allowed there; it is put off by one step to 182 rather than
        // lost, and the wait then counts from 182, giving 302.
        engine.setReacquireAllowed(k != 181); // another channel of that frame went first
        stepWith(lost, 100 + k);
        if (engine.reacquireAttempted()) {
            attempts.push_back(k);
        }
    }
    EXPECT_EQ(attempts, (std::vector<int>{61, 182, 302}));
    // Failed attempts do not restart the failure count: it still equals the number of lost steps.
    EXPECT_EQ(engine.consecutiveFailures(), 320);
}

TEST_F(FusionSolverEngineTest, ReacquisitionFromTheReferencePositionSucceeds)
{
    SolverSettings settings = test_support::fusedChannelSettings(5);
    settings.lostSolveThrottle = false;
    acquire(settings);
    // The reference supplies the position that the lost coupling cannot. It is the tracked
    // position itself, so the re-acquired state starts close to the truth.
    engine.setReferencePosition(engine.last().magneticPose.positionMm, true);
    for (int k = 1; k <= 60; ++k) {
        stepWith(lost, 100 + k);
    }
    const StepResult out = stepWith(lost, 161);
    EXPECT_TRUE(engine.reacquireAttempted());
    // A successful attempt clears the failure count within the same step, even though that step's
    // own coupling was NaN. Step 161 is the 61st lost one.
    EXPECT_EQ(out.consecutiveFailures, 0);
    const StepResult next = stepWith(samples.back().coupling, 162);
    EXPECT_TRUE(next.magneticValid);
}

// The acceleration has to lie strictly between 0.1 g and 5 g, so both exact limits are refused.
// One NaN gyroscope component is enough to reject the whole reading. Refusal only withholds the
// transmitter data: the reported state stays initialised in every row.
TEST_F(FusionSolverEngineTest, TransmitterReadingIsPassedOnlyWhenUsable)
{
    acquire(test_support::fusedChannelSettings(5));
    struct Case {
        const char* name;
        double accG;
        double gyroDps;
        std::uint8_t present;
        bool aiding;
        bool used;
    } const cases[] = {
        {"upright", 1.0, 0.0, 1, true, true},
        {"just below 5 g", 4.99, 0.0, 1, true, true},
        {"exactly 5 g", 5.0, 0.0, 1, true, false},
        {"exactly 0.1 g", 0.1, 0.0, 1, true, false},
        {"not finite", 1.0, kNaN, 1, true, false},
        {"not present", 1.0, 0.0, 0, true, false},
        {"aiding off", 1.0, 0.0, 1, false, false},
    };
    int index = 20;
    for (const Case& c : cases) {
        SolverSettings settings = test_support::fusedChannelSettings(5);
        settings.accelAidingEnabled = c.aiding;
        // Acquires again per case because the aiding switch is handed over with the settings at
        // initialization.
        acquire(settings);
        ImuSample imu = test_support::imuSampleOf(samples.back());
        imu.txAcc = {0.0, 0.0, c.accG};
        imu.txGyro[1] = c.gyroDps;
        imu.txPresent = c.present;
        StepResult out;
        engine.solveImuSample(out, samples.back().coupling, imu, ++index, 1);
        EXPECT_EQ(out.fusion.txUsed, c.used) << c.name;
        EXPECT_TRUE(out.reported.initialised) << c.name;
    }
}

// The caller's ImuSample is changed, so solving the same object twice would subtract the bias
// twice. A bias is taken or refused as a whole: in the last row x is finite, yet the NaN in y
// leaves x at 1.0. The transmitter bias is judged separately and gives 1.0 - 0.25 = 0.75 in every
// row.
TEST_F(FusionSolverEngineTest, GyroscopeBiasesAreSubtractedInPlaceWhenUsable)
{
    acquire(test_support::fusedChannelSettings(5));
    struct Case {
        const char* name;
        Eigen::Vector3d rxBias;
        bool rxValid;
        double expectedRxGyroX;
    } const cases[] = {
        {"usable", {0.5, 0.0, 0.0}, true, 0.5},
        {"not flagged", {0.5, 0.0, 0.0}, false, 1.0},
        {"not finite", {0.5, kNaN, 0.0}, true, 1.0},
    };
    for (const Case& c : cases) {
        engine.setGyroBiases(c.rxBias, c.rxValid, {0.0, 0.0, 0.25}, true);
        ImuSample imu = test_support::imuSampleOf(samples.back());
        imu.gyro = {1.0, 2.0, 3.0};
        imu.txGyro = {0.0, 0.0, 1.0};
        StepResult out;
        engine.solveImuSample(out, samples.back().coupling, imu, 30, 1);
        EXPECT_EQ(imu.gyro[0], c.expectedRxGyroX) << c.name;
        EXPECT_EQ(imu.txGyro[2], 0.75) << c.name;
    }
}

TEST_F(FusionSolverEngineTest, ReferenceAndResets)
{
    engine.initialize(calib, test_support::fusedChannelSettings(5), "");
    // A valid flag does not help a position that is not finite, and a finite position needs the
    // flag.
    engine.setReferencePosition({10.0, kNaN, 0.0}, true);
    EXPECT_FALSE(engine.referenceValid());
    engine.setReferencePosition({10.0, 20.0, 0.0}, true);
    EXPECT_TRUE(engine.referenceValid());
    engine.setReferencePosition({10.0, 20.0, 0.0}, false);
    EXPECT_FALSE(engine.referenceValid());

    // Before acquisition there is no state to move, so the reset must not make the engine look
    // initialised.
    engine.resetToPosition({90.0, 10.0, -30.0});
    EXPECT_FALSE(engine.last().reported.initialised);
    EXPECT_FALSE(engine.initialised());

    acquire(test_support::fusedChannelSettings(5));
    const Eigen::Vector3d targetMm(90.0, 10.0, -30.0);
    engine.resetToPosition(targetMm);
    EXPECT_LT((engine.last().reportedPose.positionMm - targetMm).norm(), 1e-9);
    // A position reset moves the filter along with the reported state; otherwise the next step
    // would pull the output back to the old place.
    EXPECT_LT((engine.mainFilter().positionM() - engine.last().reported.positionM).norm(), 1e-12);
    engine.resetToPosition({kNaN, 0.0, 0.0});
    EXPECT_LT((engine.last().reportedPose.positionMm - targetMm).norm(), 1e-9);

    engine.resetToPose({kNaN, 0.0, 0.0});
    EXPECT_LT((engine.last().reportedPose.positionMm - targetMm).norm(), 1e-9);

    const Eigen::Vector3d filterBefore = engine.mainFilter().positionM();
    const Eigen::Vector3d seedM(-0.1, -0.03, 0.04);
    engine.resetToPose(seedM);
    EXPECT_EQ(engine.last().reported.positionM, seedM);
    // Unlike resetToPosition, resetToPose takes sensor metres, and here it does not put the filter
    // on the seed: the report takes the seed exactly while the main filter goes to its own
    // mirrored position. Code that follows a pose reset must not assume the two are equal.
    EXPECT_EQ(engine.mainFilter().positionM(), -filterBefore);
    EXPECT_LT((engine.last().reportedPose.positionMm - toOutputPosition(seedM, calib.T_pos_rigid)).norm(), 1e-9);
}

// Options the user switched off stay off when the channel is acquired again.
TEST_F(FusionSolverEngineTest, InterferenceOptionsOutliveReacquisition)
{
    engine.initialize(calib, test_support::fusedChannelSettings(5), "");
    SolverInterferenceCriteria criteria;
    criteria.criteria = {0, 1, 0, 1};
    criteria.solveFailure = 0;
    engine.setMagInterfOptions(criteria);
    ASSERT_TRUE(test_support::acquireOn(engine, samples, 10, 120.0));
    ASSERT_TRUE(test_support::acquireOn(engine, samples, 10, 120.0));
    // The four criteria come first and the solve failure switch is the fifth entry. Both filters
    // have to carry them after two acquisitions.
    EXPECT_EQ(engine.mainFilter().gateEnables(), (GateEnables{0, 1, 0, 1, 0}));
    EXPECT_EQ(engine.secondFilter().gateEnables(), (GateEnables{0, 1, 0, 1, 0}));

    engine.setEnableZupt(false);
    EXPECT_FALSE(engine.settings().zuptEnabled);
    EXPECT_FALSE(engine.mainFilter().settings().enableZupt);
    EXPECT_FALSE(engine.secondFilter().settings().enableZupt);
}

// Either a switched-off setting or a missing receiver mounting is enough to bypass the filters.
// The magnetic result is then passed through unchanged, hence the exact comparisons, and the
// stillness score is NaN because no filter computes one.
TEST_F(FusionSolverEngineTest, MagneticOnlyPathReportsTheSolve)
{
    struct Case {
        const char* name;
        bool fusionSetting;
        bool calibFlag;
    } const cases[] = {{"fusion switched off", false, true}, {"no receiver mounting", true, false}};
    for (const Case& c : cases) {
        CalibParams noFusion = calib;
        noFusion.imu_R_ic_valid = c.calibFlag;
        SolverSettings settings = test_support::fusedChannelSettings(5);
        settings.fusionFilterEnabled = c.fusionSetting;
        FusionSolverEngine magneticOnly;
        magneticOnly.initialize(noFusion, settings, "");
        ASSERT_TRUE(test_support::acquireOn(magneticOnly, samples, 10, 120.0)) << c.name;
        const StepResult& last = magneticOnly.last();
        EXPECT_TRUE(last.reported.initialised) << c.name;
        EXPECT_EQ(last.reported.positionM, last.magnetic.positionM) << c.name;
        EXPECT_EQ(last.reportedPose.positionMm, last.magneticPose.positionMm) << c.name;
        EXPECT_TRUE(std::isnan(last.reported.stillnessScore)) << c.name;
        EXPECT_FALSE(last.disturbed) << c.name;
    }
}

// The slot behaves as a value: copying it copies the engine behind it, so a failure stepped into
// the copy stays out of the original.
TEST_F(FusionSolverEngineTest, CopiesAreIndependent)
{
    SolverEngineSlot slot;
    slot->initialize(calib, test_support::fusedChannelSettings(5), "");
    ASSERT_TRUE(test_support::acquireOn(*slot, samples, 10, 120.0));
    SolverEngineSlot copy = slot;
    ASSERT_NE(&*copy, &*slot);
    ImuSample imu = test_support::imuSampleOf(samples.back());
    StepResult fromCopy;
    copy->solveImuSample(fromCopy, lost, imu, 30, 1);
    EXPECT_EQ(copy->last().consecutiveFailures, 1);
    EXPECT_EQ(slot->last().consecutiveFailures, 0);

    imu = test_support::imuSampleOf(samples.back());
    StepResult a, b;
    slot->solveImuSample(a, samples.back().coupling, imu, 31, 1);
    // Assignment replaces the copy's failed state with the slot's state after step 31. Both then
    // solve the same sample 32, and exact equality shows that no part of the state that affects
    // the pose was left behind.
    copy = slot;
    imu = test_support::imuSampleOf(samples.back());
    slot->solveImuSample(a, samples.back().coupling, imu, 32, 1);
    imu = test_support::imuSampleOf(samples.back());
    copy->solveImuSample(b, samples.back().coupling, imu, 32, 1);
    EXPECT_EQ(a.reportedPose.positionMm, b.reportedPose.positionMm);
    EXPECT_EQ(a.reportedPose.quat, b.reportedPose.quat);
}

} // namespace
} // namespace tavelin_magsensor

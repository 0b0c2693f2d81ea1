// The fusion engine over whole synthetic hand motions: acquisition, tracking accuracy and
// the receiver gyroscope bias it learns.

#include "solver/fusion_solver_engine.h"
#include "support/fused_channel_synth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tavelin_magsensor {
namespace {

using test_support::FusedChannelSample;

// The RMS values cover just the samples with an initialised pose. The others are counted in
// invalid, so the errors mean little unless that count is checked too.
struct TrackingErrors {
    double positionRmsMm = 0.0;
    double orientationRmsDeg = 0.0;
    int invalid = 0;
};

// Feeds the samples to an engine that has already been acquired and compares each reported pose
// with the known truth. The engine keeps its state, so afterwards it holds what it learned over
// the whole run.
TrackingErrors track(FusionSolverEngine& engine, const CalibParams& calib,
                     const std::vector<FusedChannelSample>& samples)
{
    TrackingErrors e;
    double positionSq = 0.0, angleSq = 0.0;
    int counted = 0;
    // Starts at sample 10, the same number both tests pass to acquireOn before calling this.
    for (std::size_t i = 10; i < samples.size(); ++i) {
        ImuSample imu = test_support::imuSampleOf(samples[i]);
        StepResult out;
        engine.solveImuSample(out, samples[i].coupling, imu, static_cast<std::int32_t>(i), 1);
        if (!out.reported.initialised) {
            ++e.invalid;
            continue;
        }
        // The truth goes through the same conversion to the output frame and millimetres, so that
        // calibration offsets do not count as tracking errors.
        const OutputPose truth = toOutputPose(samples[i].truth.positionM, samples[i].truth.quat, calib);
        positionSq += (out.reportedPose.positionMm - truth.positionMm).squaredNorm();
        const double angleDeg = rot::quatAngle(rot::normalized(out.reportedPose.quat), truth.quat) * rot::kRadToDeg;
        angleSq += angleDeg * angleDeg;
        ++counted;
    }
    // The maximum avoids dividing zero by zero when no sample was counted. The RMS is then 0 and
    // would meet any limit, which is why the caller also requires invalid to be 0.
    e.positionRmsMm = std::sqrt(positionSq / std::max(1, counted));
    e.orientationRmsDeg = std::sqrt(angleSq / std::max(1, counted));
    return e;
}

TEST(FusionEngineTracking, TenSecondHandMotionIsTrackedWithinTwoMillimetresAndOneDegree)
{
    const CalibParams calib = test_support::fusedCalib();
    test_support::HandMotion motion;
    motion.gyroNoiseDps = 0.1;
    motion.accNoiseG = 0.002;
    motion.couplingNoise = 0.002;
    const std::vector<FusedChannelSample> samples = test_support::synthFusedChannel(calib, motion);

    struct Case {
        const char* name;
        bool secondSolver;
    } const cases[] = {{"main filter", false}, {"second solver and filter", true}};
    // Each case gets a fresh engine, so nothing learned with the main filter helps the second one.
    for (const Case& c : cases) {
        SolverSettings settings = test_support::fusedChannelSettings(5);
        settings.secondFilterEnabled = c.secondSolver;
        FusionSolverEngine engine;
        engine.initialize(calib, settings, "");
        // Acquisition must succeed first, because track() does not start the engine itself.
        ASSERT_TRUE(test_support::acquireOn(engine, samples, 10, 120.0)) << c.name;
        EXPECT_EQ(engine.sign(), 1) << c.name;
        const TrackingErrors e = track(engine, calib, samples);
        EXPECT_EQ(e.invalid, 0) << c.name;
        RecordProperty(std::string(c.name) + " positionRmsMm", std::to_string(e.positionRmsMm));
        RecordProperty(std::string(c.name) + " orientationRmsDeg", std::to_string(e.orientationRmsDeg));
        EXPECT_LT(e.positionRmsMm, 2.0) << c.name;
        EXPECT_LT(e.orientationRmsDeg, 1.0) << c.name;
    }
}

// At rest the drift of the orientation is the only evidence of the bias. The transmitter's
// reading is left out (a still transmitter's bias would explain the same drift) and so are
// the zero-velocity holds (they freeze the orientation that the drift shows in).
TEST(FusionEngineTracking, ReceiverGyroscopeBiasIsLearnedAtRest)
{
    const CalibParams calib = test_support::fusedCalib();
    test_support::HandMotion motion = test_support::stillHand(60.0);
    motion.rxGyroBiasDps = Eigen::Vector3d(0.5, 0.0, 0.0);
    motion.gyroNoiseDps = 0.05;
    motion.accNoiseG = 0.001;
    motion.couplingNoise = 0.001;
    const std::vector<FusedChannelSample> samples = test_support::synthFusedChannel(calib, motion);

    SolverSettings settings = test_support::fusedChannelSettings(5);
    // Both switches have to be set before initialize(), which is where the settings are handed
    // over.
    settings.accelAidingEnabled = false;
    settings.zuptEnabled = false;
    FusionSolverEngine engine;
    engine.initialize(calib, settings, "");
    ASSERT_TRUE(test_support::acquireOn(engine, samples, 10, 120.0));
    // The returned errors are ignored: the run serves to let the bias estimate settle.
    track(engine, calib, samples);
    // The filter estimates the bias in coil axes.
    const Eigen::Vector3d expectedDps = calib.imu_R_ic.transpose() * motion.rxGyroBiasDps;
    const Eigen::Vector3d estimatedDps = engine.last().fusion.rxGyroBiasRadS * rot::kRadToDeg;
    RecordProperty("biasErrorDps", std::to_string((estimatedDps - expectedDps).norm()));
    // The limit is a tenth of the injected 0.5 degrees per second. An estimate left at zero would
    // be off by the full 0.5 and fail.
    EXPECT_LT((estimatedDps - expectedDps).norm(), 0.05) << estimatedDps.transpose();
}

} // namespace
} // namespace tavelin_magsensor

/*
 * Runs the orientation filter on synthetic IMU data with known truth, and on hand-made constant
 * inputs where the exact answer is simple. The accelerometer corrects inclination only, so
 * accuracy is judged by tilt error, while heading is checked separately as pure gyroscope
 * integration. Further tests cover the gyroscope bias estimate with its covariance, very short
 * accelerometer time constants, and copying the filter state. Inputs are in rad/s and m/s^2, one
 * update per sample.
 */
#include "attitude/vqf.h"
#include "attitude/yaw_alignment.h"
#include "support/imu_trajectory.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tavelin_magsensor {
namespace {

using test_support::ImuTrajectorySettings;
using test_support::inclinationErrorDeg;
using test_support::makeImuTrajectory;

// Sample period of 120 Hz, so 120 updates make one second wherever a test counts updates.
constexpr double kTs = 1.0 / 120.0;

// Builds an x, y, z, w quaternion from an angle in degrees. The axis is taken by value and
// normalised, so callers may pass any nonzero length.
rot::Quat axisAngle(Eigen::Vector3d axis, double angleDeg)
{
    axis.normalize();
    const double half = 0.5 * angleDeg * rot::kDegToRad;
    return {axis.x() * std::sin(half), axis.y() * std::sin(half), axis.z() * std::sin(half), std::cos(half)};
}

TEST(Vqf, StaticTiltConvergesToTrueInclination)
{
    struct Case {
        const char* name;
        Eigen::Vector3d axis;
    } const kCases[] = {
        {"about x", {1, 0, 0}},
        {"about y", {0, 1, 0}},
        {"about a horizontal diagonal", {1, -1, 0}},
        {"about a skew axis", {1, 2, 3}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ImuTrajectorySettings s;
        s.durationS = 10.0;
        s.initialQuat = axisAngle(c.axis, 30.0);
        const auto samples = makeImuTrajectory(s);
        VQF filter(kTs);
        for (const auto& sample : samples) {
            filter.update(sample.gyroRadS, sample.accMps2);
        }
        EXPECT_LT(inclinationErrorDeg(filter.getQuat6D(), samples.back().truthQuat), 1.0);
    }
}

TEST(Vqf, EstimatesGyroscopeBiasAtRest)
{
    ImuTrajectorySettings s;
    s.durationS = 20.0;
    s.gyroBiasDps = {0.5, -0.5, 0.5};
    // The tilt spreads gravity over all three sensor axes, so the bias has to be found in a sensor
    // that is not level.
    s.initialQuat = axisAngle({1, 1, 0}, 20.0);
    VQF filter(kTs);
    for (const auto& sample : makeImuTrajectory(s)) {
        filter.update(sample.gyroRadS, sample.accMps2);
    }
    EXPECT_TRUE(filter.getRestDetected());
    const Eigen::Vector3d errorDps = filter.getBiasEstimate() * rot::kRadToDeg - s.gyroBiasDps;
    // Stores the worst axis error in the test report even when the test passes, so a slow loss of
    // accuracy can be seen.
    RecordProperty("restBiasErrorDps", std::to_string(errorDps.cwiseAbs().maxCoeff()));
    EXPECT_LT(errorDps.cwiseAbs().maxCoeff(), 0.05) << errorDps.transpose();
}

TEST(Vqf, GyroscopeStrapdownMatchesExactRotation)
{
    struct Case {
        const char* name;
        Eigen::Vector3d rateDps;
    } const kCases[] = {
        {"slow about z", {0, 0, 90}},
        {"fast about a skew axis", {250, -300, 120}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        VQF filter(kTs);
        for (int i = 0; i < 120; ++i) {
            // Gyroscope-only updates at a constant rate about a fixed axis compose without
            // approximation, which allows the tight 1e-6 limit.
            filter.updateGyr(c.rateDps * rot::kDegToRad);
        }
        const Eigen::Vector3d rotation = c.rateDps * rot::kDegToRad; // over exactly 1 s
        const rot::Quat expected = axisAngle(rotation, rotation.norm() * rot::kRadToDeg);
        EXPECT_LT(rot::quatAngle(filter.getQuat3D(), expected), 1e-6);
    }
}

TEST(Vqf, HeadingFollowsOnlyTheGyroscope)
{
    // No reference may pull a turned heading back, at rest or turning about the vertical.
    VQF filter(kTs);
    ChannelMounting mounting;
    mounting.valid = 1;
    const Eigen::Vector3d up(0, 0, 9.81);
    // One second at rest lets the filter settle before its heading is turned.
    for (int i = 0; i < 120; ++i) {
        filter.update(Eigen::Vector3d::Zero(), up);
    }
    ASSERT_TRUE(rotateVqfYaw(filter, mounting, 50.0));
    // Ten seconds at rest, long enough for even a weak pull towards the old heading to exceed
    // 1e-9.
    for (int i = 0; i < 1200; ++i) {
        filter.update(Eigen::Vector3d::Zero(), up);
    }
    EXPECT_NEAR(test_support::headingDeg(filter.getQuat6D()), 50.0, 1e-9);
    // Adds 5 * 10 = 50 degrees to the 50 already set. A bias estimate that absorbed part of this
    // steady rate would leave the heading short of 100.
    for (int i = 0; i < 600; ++i) { // 5 s at 10 deg/s
        filter.update(Eigen::Vector3d(0, 0, 10.0 * rot::kDegToRad), up);
    }
    EXPECT_NEAR(test_support::headingDeg(filter.getQuat6D()), 100.0, 1e-6);
}

TEST(Vqf, RandomMotionInclinationError)
{
    // Two minutes of random rotation with linear acceleration, gyroscope noise 0.1 deg/s
    // and accelerometer noise 0.02 m/s^2 per sample, and a constant gyroscope bias.
    struct Case {
        // Each case has its own fixed seed, so a failing run can be repeated with the same motion
        // and noise.
        const char* name;
        double maxRateDps;
        double linearAccMps2;
        uint32_t seed;
    } const kCases[] = {
        {"hand gestures", 150.0, 1.0, 7},
        {"slow handling", 40.0, 0.3, 8},
        {"fast shaking", 300.0, 2.0, 9},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ImuTrajectorySettings s;
        s.durationS = 120.0;
        s.maxRateDps = c.maxRateDps;
        s.linearAccMps2 = c.linearAccMps2;
        s.gyroBiasDps = {0.3, -0.2, 0.25};
        s.initialQuat = axisAngle({1, 0, 0}, 10.0);
        s.seed = c.seed;
        const auto samples = makeImuTrajectory(s);
        VQF filter(kTs);
        double sumSq = 0.0;
        for (const auto& sample : samples) {
            filter.update(sample.gyroRadS, sample.accMps2);
            const double e = inclinationErrorDeg(filter.getQuat6D(), sample.truthQuat);
            // Errors are summed from the very first sample, so the RMSE includes the time needed
            // to settle from the 10 degree starting tilt.
            sumSq += e * e;
        }
        const double rmseDeg = std::sqrt(sumSq / samples.size());
        const double biasErrorDps = (filter.getBiasEstimate() * rot::kRadToDeg - s.gyroBiasDps).norm();
        // The bias error is reported but has no limit of its own; only the inclination decides the
        // result.
        std::printf("%s: inclination RMSE %.3f deg, final bias error %.3f deg/s\n", c.name, rmseDeg, biasErrorDps);
        EXPECT_LE(rmseDeg, 1.0);
    }
}

TEST(Vqf, ShortAccelerometerTimeConstantPassesThrough)
{
    // A time constant below half the sample time cannot be a low-pass at this rate; the
    // inclination correction must keep working on the unfiltered accelerometer.
    struct Case {
        const char* name;
        // Half a sample is 4.17 ms at 120 Hz. The last case, 0.49 * 8.33 = 4.08 ms, lies just
        // under that boundary.
        double tauAccS;
    } const kCases[] = {
        {"zero", 0.0},
        {"2 ms at 120 Hz", 0.002},
        {"just below half a sample", 0.49 * kTs},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ImuTrajectorySettings s;
        s.durationS = 10.0;
        s.maxRateDps = 60.0;
        s.initialQuat = axisAngle({1, 2, 0}, 35.0);
        const auto samples = makeImuTrajectory(s);
        VQFParams params;
        params.tauAcc = c.tauAccS;
        VQF filter(params, kTs);
        for (const auto& sample : samples) {
            filter.update(sample.gyroRadS, sample.accMps2);
            // Checked on every sample and asserted, so the run stops where a value first becomes
            // non-finite, not at the final comparison.
            ASSERT_TRUE(rot::isFinite(filter.getQuat6D()));
        }
        EXPECT_LT(inclinationErrorDeg(filter.getQuat6D(), samples.back().truthQuat), 3.0);
    }
}

TEST(Vqf, BiasCovarianceGrowsToItsStartPerAxis)
{
    // Without rest updates a still sensor measures the horizontal bias through the motion
    // update only; the vertical variance grows unmeasured and must stop at its start value
    // on its own, not when the first axis does.
    VQFParams params;
    params.restBiasEstEnabled = false;
    VQF filter(params, kTs);
    // Read before the first update, while the covariance still holds its starting values. The
    // sensor is level, so index 2 is the vertical axis.
    const double startVariance = filter.getState().biasP(2, 2);
    const Eigen::Vector3d up(0.0, 0.0, 9.81);
    // Two minutes of samples, enough for the unmeasured variance to reach its ceiling.
    for (int i = 0; i < 120 * 120; ++i) {
        filter.update(Eigen::Vector3d::Zero(), up);
    }
    const Eigen::Matrix3d& p = filter.getState().biasP;
    EXPECT_LT(p(0, 0), startVariance);
    // Bounded from both sides: the small margin above allows for rounding at the ceiling, and the
    // 0.99 below shows that growth did not stop early along with the horizontal axes.
    EXPECT_LE(p(2, 2), startVariance * 1.0001);
    EXPECT_GT(p(2, 2), 0.99 * startVariance);
}

TEST(Vqf, StateRoundTripReproducesTheFilter)
{
    ImuTrajectorySettings s;
    s.durationS = 6.0;
    s.maxRateDps = 80.0;
    s.gyroBiasDps = {0.2, 0.1, -0.3};
    const auto samples = makeImuTrajectory(s);
    VQF original(kTs);
    std::size_t i = 0;
    // Half of the motion goes to the original alone, so the state to be copied is far from that of
    // a new filter.
    for (; i < samples.size() / 2; ++i) {
        original.update(samples[i].gyroRadS, samples[i].accMps2);
    }
    // Built with the same sample time and default parameters as the original, so the transferred
    // state is the only thing that has to be carried over.
    VQF copy(kTs);
    copy.setState(original.getState());
    for (; i < samples.size(); ++i) {
        original.update(samples[i].gyroRadS, samples[i].accMps2);
        copy.update(samples[i].gyroRadS, samples[i].accMps2);
    }
    // Exact equality is intended: equal state and equal inputs run the same arithmetic, so a field
    // left out of the state would show as a difference.
    EXPECT_EQ(copy.getQuat6D(), original.getQuat6D());
    EXPECT_EQ(copy.getBiasEstimate(), original.getBiasEstimate());
}

} // namespace
} // namespace tavelin_magsensor

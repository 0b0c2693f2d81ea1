#pragma once

// Truth trajectories for inertial tests and benchmarks: a random smooth angular
// velocity integrated into the true attitude, and the gyroscope and accelerometer
// samples a MEMS IMU would give along it (white noise and a constant gyroscope bias).

#include "api/rotation_math.h"

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace tavelin_magsensor::test_support {

constexpr double kTestGravityMps2 = 9.81;

struct ImuTrajectorySettings {
    double samplePeriodS = 1.0 / 120.0;
    double durationS = 10.0;
    double maxRateDps = 0.0; // per-axis amplitude of the random angular velocity
    double linearAccMps2 = 0.0; // per-axis amplitude of the random linear acceleration
    double gyroNoiseDps = 0.1; // standard deviation per sample
    double accNoiseMps2 = 0.02; // standard deviation per sample
    Eigen::Vector3d gyroBiasDps = Eigen::Vector3d::Zero();
    rot::Quat initialQuat = rot::kIdentity; // sensor -> earth (z up)
    uint32_t seed = 1;
};

struct ImuTrajectorySample {
    rot::Quat truthQuat; // sensor -> earth after this sample
    Eigen::Vector3d trueRateRadS;
    Eigen::Vector3d gyroRadS; // measured
    Eigen::Vector3d accMps2; // measured specific force
};

std::vector<ImuTrajectorySample> makeImuTrajectory(const ImuTrajectorySettings& settings);

// Attitude after turning by a constant body rate for dtS (the strapdown step).
rot::Quat integrateRate(const rot::Quat& q, const Eigen::Vector3d& rateRadS, double dtS);

// Angle (degrees) between the verticals the two attitudes imply, heading ignored.
double inclinationErrorDeg(const rot::Quat& estimate, const rot::Quat& truth);

// Heading (degrees) of the sensor's x axis projected on the horizontal plane.
double headingDeg(const rot::Quat& q);

} // namespace tavelin_magsensor::test_support

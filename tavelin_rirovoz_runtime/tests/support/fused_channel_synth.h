#pragma once

// One fused channel's sample stream for the fusion engine's tests and benchmarks: a receiver
// moving and turning smoothly near a transmitter that stands still and upright, with the
// coupling matrices the field model predicts and the readings of both inertial sensors
// (gravity, the receiver's linear acceleration, noise and a gyroscope bias as chosen).

#include "api/calib_params.h"
#include "api/packet_decoder.h"
#include "solver/fusion_filter.h"
#include "solver/dipole_field_model.h"
#include "solver/solver_engine.h"

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace tavelin_magsensor::test_support {

// The realistic calibration with a receiver inertial sensor turned against its coil, the
// transmitter's sensor aligned with the attitude frame, and a 120 Hz inertial rate.
CalibParams fusedCalib();

struct HandMotion {
    double rateHz = 120.0;
    double durationS = 10.0;
    Eigen::Vector3d centreM{0.10, 0.03, -0.04};
    Eigen::Vector3d amplitudeM{0.025, 0.02, 0.01};   // per axis, sinusoidal
    Eigen::Vector3d frequencyHz{0.5, 0.7, 0.3};
    Eigen::Vector3d turnAmplitudeDps{60.0, 45.0, 30.0}; // body rate per axis, sinusoidal
    Eigen::Vector3d turnFrequencyHz{0.4, 0.55, 0.25};
    rot::Quat startAttitude{0.2, -0.1, 0.3, 0.92};
    Eigen::Vector3d rxGyroBiasDps = Eigen::Vector3d::Zero(); // receiver sensor axes
    double gyroNoiseDps = 0.0;
    double accNoiseG = 0.0;
    double couplingNoise = 0.0; // fraction of the matrix's rms value
    std::uint32_t seed = 1;
};

struct FusedChannelSample {
    CouplingMatrix coupling;
    ImuReading rx;
    ImuReading tx;
    CoilPose truth; // receiver pose in the transmitter frame
};

std::vector<FusedChannelSample> synthFusedChannel(const CalibParams& calib, const HandMotion& motion);

// The same motion held still at its start pose.
HandMotion stillHand(double durationS);

// The settings the channel set-up gives a fused channel of a right hand.
SolverSettings fusedChannelSettings(int channel);

// The sample as the runtime hands it to an engine, both sensors present.
ImuSample imuSampleOf(const FusedChannelSample& sample);

// Acquisition on the first `count` samples.
bool acquireOn(SolverEngine& engine, const std::vector<FusedChannelSample>& samples, std::size_t count,
               double sampleRateHz);

} // namespace tavelin_magsensor::test_support

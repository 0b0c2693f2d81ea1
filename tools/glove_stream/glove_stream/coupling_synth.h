#pragma once

// Synthetic coupling matrices for the solver's tests and benchmarks and for the glove stream
// synthesiser: calibrations (an ideal dipole set and a realistic one with every model term on),
// the modelled matrix of any pose, chosen measurement noise, random poses inside the fit's gate
// and circular trajectories.

#include "api/calib_params.h"
#include "solver/dipole_field_model.h"

#include <Eigen/Core>

#include <random>

namespace glove_stream {

using tavelin_magsensor::CalibParams;
using tavelin_magsensor::CoilPose;
using tavelin_magsensor::CouplingMatrix;
namespace rot = tavelin_magsensor::rot;

// Unit transmitter moments along the axes, exponent 3, identity receiver and transforms.
CalibParams idealCalib();
// Near-unit moments with cross terms, exponents near 3, coil offsets, receiver gains,
// bias, crosstalk, quadrupole and octupole terms, and a rigid output transform.
CalibParams realisticCalib();

// The measured matrix the model predicts at a pose (bias and crosstalk included).
CouplingMatrix synthCoupling(const CalibParams& params, const CoilPose& pose);

// Adds zero-mean Gaussian noise of `fraction` times the matrix's root-mean-square value.
class CouplingNoise {
public:
    CouplingNoise(double fraction, unsigned seed) : fraction_(fraction), rng_(seed) {}
    CouplingMatrix apply(const CouplingMatrix& clean);

private:
    double fraction_;
    std::mt19937_64 rng_;
    std::normal_distribution<double> normal_{0.0, 1.0};
};

rot::Quat randomQuat(std::mt19937_64& rng);

// A pose whose output-frame position lies in the fit's gate: distance from the origin in
// [minDistanceMm, maxDistanceMm] and output z at most maxZMm.
CoilPose randomInGatePose(const CalibParams& params, std::mt19937_64& rng, double minDistanceMm = 40.0,
                          double maxDistanceMm = 200.0, double maxZMm = 10.0);

// Receiver moving on a horizontal circle at constant speed while turning at a constant rate.
struct CircularTrajectory {
    Eigen::Vector3d centreM{0.09, 0.0, -0.05};
    double radiusM = 0.03;
    double periodS = 2.0;
    double rateHz = 120.0;
    Eigen::Vector3d turnAxis{0.3, 0.5, 0.8};
    double turnRateDps = 60.0;
    rot::Quat startAttitude{0.0, 0.0, 0.0, 1.0};

    CoilPose poseAt(int sampleIndex) const;
};

} // namespace glove_stream

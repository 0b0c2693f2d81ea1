#pragma once

// VQF orientation filter (Laidig and Seel, 2023), 6D form: gyroscope strapdown
// integration, inclination correction from the accelerometer low-pass filtered in the
// almost-inertial frame, rest detection and gyroscope-bias estimation at rest and in
// motion. There is no magnetometer path: the heading is the integrated gyroscope's.
// Quaternions are x, y, z, w like everywhere else in the runtime.

#include "api/rotation_math.h"

#include <Eigen/Core>

namespace tavelin_magsensor {

// The published default parameters. Rates in deg/s, accelerations in m/s^2, times in s.
struct VQFParams {
    double tauAcc = 3.0;
    bool motionBiasEstEnabled = true;
    bool restBiasEstEnabled = true;
    double biasSigmaInit = 0.5;
    double biasForgettingTime = 100.0;
    double biasClip = 2.0;
    double biasSigmaMotion = 0.1;
    double biasVerticalForgettingFactor = 0.0001;
    double biasSigmaRest = 0.03;
    double restMinT = 1.5;
    double restFilterTau = 0.5;
    double restThGyr = 2.0;
    double restThAcc = 0.5;
};

// Second-order Butterworth low-pass (direct form II transposed) for N channels. Until
// one time constant of samples has arrived it outputs their mean, then starts from the
// steady state of that mean, so the filter has no start-up transient.
template <int N>
struct LowPassState {
    using Vector = Eigen::Matrix<double, N, 1>;
    Vector delay0 = Vector::Zero();
    Vector delay1 = Vector::Zero();
    Vector initSum = Vector::Zero();
    int initCount = 0;
    bool initialised = false;
    Vector last = Vector::Zero(); // most recent output
};

struct ButterworthCoeffs {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    int initSamples = 1; // samples averaged before the filter starts
};

struct VQFState {
    rot::Quat gyrQuat = rot::kIdentity; // sensor -> almost-inertial frame, from the gyroscope
    rot::Quat accQuat = rot::kIdentity; // almost-inertial -> earth frame (inclination correction)
    bool restDetected = false;
    double restT = 0.0; // time at rest so far, s
    LowPassState<3> accLp; // accelerometer in the almost-inertial frame, m/s^2
    Eigen::Vector3d bias = Eigen::Vector3d::Zero(); // gyroscope bias, rad/s
    Eigen::Matrix3d biasP = Eigen::Matrix3d::Zero(); // bias covariance, (0.01 deg/s)^2
    LowPassState<9> motionBiasEstRLp; // rotation matrix, row by row
    LowPassState<2> motionBiasEstBiasLp; // horizontal part of R * bias
    LowPassState<3> restGyrLp; // raw gyroscope, rad/s
    LowPassState<3> restAccLp; // raw accelerometer, m/s^2
};

struct VQFCoefficients {
    double gyrTs = 0.0;
    double accTs = 0.0;
    ButterworthCoeffs accLp;
    ButterworthCoeffs restGyrLp;
    ButterworthCoeffs restAccLp;
    double biasP0 = 0.0;
    double biasV = 0.0;
    double biasMotionW = 0.0;
    double biasVerticalW = 0.0;
    double biasRestW = 0.0;
};

class VQF {
public:
    // Sampling times in seconds; accTsS <= 0 uses the gyroscope's.
    explicit VQF(double gyrTsS, double accTsS = -1.0);
    VQF(const VQFParams& params, double gyrTsS, double accTsS = -1.0);

    // gyr in rad/s, acc in m/s^2 (both in the sensor frame).
    void updateGyr(const Eigen::Vector3d& gyr);
    void updateAcc(const Eigen::Vector3d& acc);
    void update(const Eigen::Vector3d& gyr, const Eigen::Vector3d& acc);

    rot::Quat getQuat3D() const { return state_.gyrQuat; }
    rot::Quat getQuat6D() const;
    Eigen::Vector3d getBiasEstimate() const { return state_.bias; } // rad/s
    bool getRestDetected() const { return state_.restDetected; }

    const VQFParams& getParams() const { return params_; }
    const VQFCoefficients& getCoeffs() const { return coeffs_; }
    const VQFState& getState() const { return state_; }
    void setState(const VQFState& state) { state_ = state; }
    void resetState();

private:
    void updateBias(const Eigen::Vector3d& accEarth);

    VQFParams params_;
    VQFCoefficients coeffs_;
    VQFState state_;
};

} // namespace tavelin_magsensor

#pragma once

// Fusion of one channel's magnetic pose solve with the receiver's and the transmitter's
// inertial sensors: a 9-state error-state Kalman filter of the receiver orientation R
// (receiver frame -> transmitter frame) and both gyroscope biases, the channel position held
// while the hand is still or the field disturbed, and the interference gate. Everything
// lives inside the object: copies are deep and a step allocates nothing.

#include "api/rotation_math.h"
#include "attitude/rolling_stats.h"
#include "solver/interference_gate.h"

#include <Eigen/Core>

#include <cstdint>
#include <limits>

namespace tavelin_magsensor {

struct ImuReading {
    Eigen::Vector3d accG = Eigen::Vector3d::Zero();     // specific force, sensor axes
    Eigen::Vector3d gyroDps = Eigen::Vector3d::Zero();  // angular rate, sensor axes
};

struct MagMeasurement {
    Eigen::Vector3d positionM = Eigen::Vector3d::Zero(); // transmitter frame
    rot::Quat orientation = rot::kIdentity;              // unit, from the solve
    bool valid = false;
    double residualRatio = -1.0; // sqrt(cost) / |H|; negative fails every residual test
};

struct FusionSettings {
    // From the channel's calibration.
    Eigen::Matrix3d rxAxes = Eigen::Matrix3d::Identity(); // its transpose maps receiver sensor vectors
    Eigen::Matrix3d txAxes = Eigen::Matrix3d::Identity(); // maps transmitter sensor vectors as is
    Eigen::Vector3d upDirection = Eigen::Vector3d::UnitZ(); // specific force at rest, transmitter frame
    Eigen::Matrix3d coilToFilter = Eigen::Matrix3d::Identity(); // C: measured R = C Q(q)
    Eigen::Vector3d rxGyroOffsetRadS = Eigen::Vector3d::Zero();
    Eigen::Vector3d txGyroOffsetRadS = Eigen::Vector3d::Zero();
    Eigen::Vector3d accScale = Eigen::Vector3d::Ones();
    Eigen::Vector3d accBiasG = Eigen::Vector3d::Zero();
    bool useTxImu = true;
    double sampleRateHz = 100.0;

    // Fixed values.
    double gyroNoiseDps = 0.02;
    double gyroNoisePerRate = 0.01;
    double rxBiasWalkDps = 0.002;
    double txBiasWalkDps = 0.005;
    double magOrientationNoiseDeg = 0.5;
    double rxGravityNoiseDeg = 0.5;
    double pairGravityNoiseDeg = 2.0;
    double txStillRateLimitDps = 3.0;
    double txZeroRateNoiseDps = 0.1;
    double initialOrientationSigmaDeg = 5.0;
    double initialRxBiasSigmaDps = 0.05;
    double initialTxBiasSigmaDps = 0.5;
    double gravityMps2 = 9.81;
    double positionLimitMm = 220.0;
    double adaptTimeS = 5.0;
    double convergedAngleDeg = 15.0;
    double convergedDeviationDeg = 1.0;
    double holdWeight = 30.0;
    double disturbedHeadingFactor = 100.0;
    double goodResidual = 0.05;
    double rejectCountLimit = 1e6;
    double forcedAcceptTimeS = 10.0;
    InterferenceGateSettings gate;

    // Switched at run time.
    bool enableZupt = true;
};

// The fused pose of one sample. Default values are those of a result no step has written.
struct FusionOutput {
    Eigen::Vector3d positionM = Eigen::Vector3d::Zero(); // clamped to the position limit
    rot::Euler rollPitchYawDeg{0.0, 0.0, 0.0};
    rot::Quat orientation{0.0, 0.0, 0.0, 0.0}; // coil orientation, x y z w; zero until initialised
    double poseValid = 0.0;
    bool initialised = false;
    bool magValid = false;
    double magFreshness = 0.0;
    double holdWeight = 1.0;
    double headingFactor = 1.0;
    double positionInnovationMm = 0.0;
    double orientationDiscrepancyDeg = 0.0;
    double upTiltDeg = 0.0;
    double misalignmentDeg = 0.0;
    Eigen::Vector3d rxGyroBiasRadS = Eigen::Vector3d::Zero();
    Eigen::Vector3d txGyroBiasRadS = Eigen::Vector3d::Zero();
    bool disturbed = false;
    double residualRatio = -1.0;
    double residualThreshold = std::numeric_limits<double>::quiet_NaN();
    double compensatedResidual = std::numeric_limits<double>::quiet_NaN();
    double driftRateDps = std::numeric_limits<double>::quiet_NaN();
    double driftThresholdDps = std::numeric_limits<double>::quiet_NaN();
    bool bothStill = false;
    double stillnessScore = std::numeric_limits<double>::quiet_NaN();
    bool txUsed = false;
    double relativeRateDps = 0.0;
    double rxRateNormDps = 0.0;
    double txRateNormDps = 0.0;
    Eigen::Vector3d rxRateRawDps = Eigen::Vector3d::Zero();
    Eigen::Vector3d txRateRawDps = Eigen::Vector3d::Zero();
    Eigen::Vector3d rxRateDps = Eigen::Vector3d::Zero();
    Eigen::Vector3d txRateDps = Eigen::Vector3d::Zero();
    Eigen::Vector3d txRateInRxDps = Eigen::Vector3d::Zero();
    Eigen::Vector3d relRateDps = Eigen::Vector3d::Zero();
};

using Covariance9 = Eigen::Matrix<double, 9, 9>;
using MeasurementJacobian = Eigen::Matrix<double, 3, 9>;

class FusionFilter {
public:
    FusionFilter();

    // Starts afresh from the settings; the gate enables the caller set are kept.
    void reset(const FusionSettings& settings);
    // One sample; tx is null when no transmitter reading is fed. elapsedSamples is the number of
    // sample periods since the previous step (more than one when samples were skipped); it is
    // held to 1 .. maxElapsedSamples().
    void step(FusionOutput& out, const MagMeasurement& measurement, const ImuReading& rx, const ImuReading* tx,
              std::int32_t elapsedSamples = 1);
    // The longest time one step covers, in samples: a quarter of a second (1 .. 256).
    std::int32_t maxElapsedSamples() const;
    // Kalman update with residual r, Jacobian H and noise covariance N (Joseph form);
    // skipped when H P H^T + N cannot be inverted.
    void applyMeasurement(const Eigen::Vector3d& residual, const MeasurementJacobian& jacobian,
                          const Eigen::Matrix3d& noise);
    // Negates every stored position; orientation, biases and covariance stay.
    void flipHemisphere();
    // Moves every stored position to p (m); ignored unless p is finite.
    void resetPosition(const Eigen::Vector3d& positionM);

    void setEnableZupt(bool on) { settings_.enableZupt = on; }
    void setGateEnables(const GateEnables& enables) { gate_.enables = enables; }

    const FusionSettings& settings() const { return settings_; }
    const GateEnables& gateEnables() const { return gate_.enables; }
    const Eigen::Matrix3d& rotation() const { return rotation_; }
    const Eigen::Matrix3d& coilToFilter() const { return settings_.coilToFilter; }
    const Covariance9& covariance() const { return covariance_; }
    const Eigen::Vector3d& rxGyroBiasRadS() const { return rxGyroBias_; }
    const Eigen::Vector3d& txGyroBiasRadS() const { return txGyroBias_; }
    const Eigen::Vector3d& upEstimate() const { return up_; }
    const Eigen::Vector3d& positionM() const { return positionM_; }
    const Eigen::Vector3d& previousOutputM() const { return previousOutputM_; }
    const InterferenceGate& gate() const { return gate_; }
    bool initialised() const { return initialised_; }

private:
    struct Rates {
        Eigen::Vector3d rx = Eigen::Vector3d::Zero();
        Eigen::Vector3d tx = Eigen::Vector3d::Zero();
        Eigen::Vector3d rel = Eigen::Vector3d::Zero();
    };

    void propagate(const Rates& rates, bool txFed);
    void magneticUpdate(const MagMeasurement& measurement, bool disturbed, std::int32_t elapsed);
    void gravityUpdates(const Eigen::Vector3d& rxAccG, const ImuReading* tx, bool rxStill, bool txStill,
                        double elapsedS);
    void holdOrFollow(const MagMeasurement& measurement, bool holdPosition, bool holdOrientation);
    void writePose(FusionOutput& out) const;

    FusionSettings settings_;
    double dtS_ = 0.01;
    Eigen::Matrix3d rxAxesT_ = Eigen::Matrix3d::Identity(); // A
    Eigen::Vector3d upConfigured_ = Eigen::Vector3d::UnitZ();

    Eigen::Matrix3d rotation_ = Eigen::Matrix3d::Identity();
    Eigen::Vector3d rxGyroBias_ = Eigen::Vector3d::Zero();
    Eigen::Vector3d txGyroBias_ = Eigen::Vector3d::Zero();
    Covariance9 covariance_ = Covariance9::Identity();
    Eigen::Matrix3d heldRotation_ = Eigen::Matrix3d::Identity();
    Eigen::Vector3d up_ = Eigen::Vector3d::UnitZ();
    Eigen::Vector3d learnedUp_ = Eigen::Vector3d::UnitZ();
    Eigen::Vector3d misalignment_ = Eigen::Vector3d::Zero();
    double smoothedDiscrepancyDeg_ = 0.0;
    double discrepancyDeviationDeg_ = 99.0; // 99 marks "no discrepancy seen yet"
    bool converged_ = false;
    double lastDiscrepancyDeg_ = 0.0;
    Eigen::Matrix3d lastMeasured_ = Eigen::Matrix3d::Identity();
    Eigen::Vector3d positionM_ = Eigen::Vector3d::Zero();
    Eigen::Vector3d previousOutputM_ = Eigen::Vector3d::Zero();
    double positionInnovationMm_ = 0.0;
    bool initialised_ = false;
    std::int32_t rejectedCount_ = 0;
    std::int32_t missedCount_ = 0;
    double holdWeight_ = 1.0;
    double headingFactor_ = 1.0;
    RollingStats rxAccWindow_;
    RollingStats rxRateWindow_;
    RollingStats txAccWindow_;
    RollingStats txRateWindow_;
    InterferenceGate gate_;
};

} // namespace tavelin_magsensor

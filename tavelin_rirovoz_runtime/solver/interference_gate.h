#pragma once

// Per-sample decision whether a channel's magnetic solve is disturbed (a motor or metal
// nearby) while its inertial sensors are not: five detectors give evidence, three samples of
// evidence (or two high residuals in a row) set the flag, twenty good samples clear it.
// Fixed-size state; copying a gate copies everything.

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <limits>

namespace tavelin_magsensor {

struct InterferenceGateSettings {
    double residualBase = 0.08;
    double residualKneeDps = 400.0;
    double residualSlopePerDps = 0.001286;
    double residualCap = 0.3147;
    double rateSmoothing = 0.2;
    double residualMotionOffset = 0.036;
    double residualMotionGain = 1.3;
    double gyroLimitDps = 2250.0;
    double slowRateDps = 20.0;
    double countTimeS = 0.03;
    std::int32_t onsetCount = 3;
    std::int32_t recoveryCount = 20;
    double recoveryRatio = 0.8;
    double driftReanchorResidual = 0.1;
    double driftFastRateDps = 60.0;
    double driftThresholdBaseDps = 20.0;
    double driftThresholdSlope = 0.6;
    double jumpStepBaseMm = 5.0;
    double jumpStepPerGMm = 25.0;
    double jumpActivityFloorG = 0.05;
    double jumpStepPerDpsMm = 0.03;
    double jumpRateFloorDps = 5.0;
    double jumpDistanceMm = 15.0;
};

// Which detectors count (1 on): attitude against the inertial sensor, still residual,
// persistent residual, position jump, solve failure.
using GateEnables = std::array<std::uint8_t, 5>;
constexpr GateEnables kAllGatesOn{1, 1, 1, 1, 1};

struct GateInput {
    // Samples since the previous update: more than one when the runtime skipped samples
    // (held to 1 .. InterferenceGate::kMaxElapsedSamples).
    std::int32_t elapsedSamples = 1;
    bool initialised = false;          // the fusion filter has a pose
    bool valid = false;                // the sample's magnetic solve
    double residualRatio = -1.0;       // K
    double relativeRateDps = 0.0;      // |receiver rate - transmitter rate in receiver axes|
    Eigen::Vector3d rxRateRawDps = Eigen::Vector3d::Zero();
    // Relative rate from the calibrated gyroscope offsets (rad/s, receiver axes).
    Eigen::Vector3d driftRateRadS = Eigen::Vector3d::Zero();
    Eigen::Matrix3d measuredOrientation = Eigen::Matrix3d::Identity(); // of the solve itself
    Eigen::Vector3d measuredPositionM = Eigen::Vector3d::Zero();
    Eigen::Vector3d rxAccG = Eigen::Vector3d::Zero();                   // raw
    const Eigen::Vector3d* txAccG = nullptr;                            // raw; null without TX
};

struct GateOutput {
    bool disturbed = false;
    double residualThreshold = 0.0;
    double compensatedResidual = 0.0;
    double driftRateDps = 0.0;
    double driftThresholdDps = std::numeric_limits<double>::infinity();
};

class InterferenceGate {
public:
    static constexpr int kDriftWindow = 11;
    // The most samples one update takes as elapsed.
    static constexpr std::int32_t kMaxElapsedSamples = 256;
    static constexpr int kVoteRing = 2;

    InterferenceGate() { driftWindowDeg_.fill(std::numeric_limits<double>::quiet_NaN()); }

    // dtS is the sample period; the time since the previous update is in.elapsedSamples of it.
    GateOutput update(const InterferenceGateSettings& settings, const GateInput& in, double dtS);

    // Evidence updates needed by the counting detectors: max(3, round(0.03 s / dt)), dt the
    // time between updates.
    static std::int32_t countLimit(const InterferenceGateSettings& settings, double dtS);

    void flipHemisphere() { referencePositionM_ = -referencePositionM_; }
    void moveReference(const Eigen::Vector3d& positionM)
    {
        if (referenceSet_) {
            referencePositionM_ = positionM;
        }
    }

    bool disturbed() const { return disturbed_; }
    bool referenceSet() const { return referenceSet_; }
    const Eigen::Vector3d& referencePositionM() const { return referencePositionM_; }

    GateEnables enables = kAllGatesOn;

private:
    void updateReferencePosition(const InterferenceGateSettings& settings, const GateInput& in, std::int32_t elapsed);
    double updateDrift(const InterferenceGateSettings& settings, const GateInput& in, double compensated,
                       double driftRateDps, double dtS, std::int32_t elapsed);

    bool disturbed_ = false;
    std::int32_t onsetCounter_ = 0;
    std::int32_t recoveryCounter_ = 0;
    std::int32_t stillResidualCounter_ = 0;
    std::int32_t solveFailureCounter_ = 0;
    std::array<std::int32_t, kVoteRing> votes_{};
    std::int32_t voteIndex_ = 0;
    std::int32_t voteSum_ = 0;
    double smoothedRateDps_ = std::numeric_limits<double>::quiet_NaN();
    Eigen::Matrix3d driftReference_ = Eigen::Matrix3d::Identity();
    bool driftReferenceValid_ = false;
    std::array<double, kDriftWindow> driftWindowDeg_;
    std::array<std::int32_t, kDriftWindow> driftWindowSamples_{}; // samples each entry spans
    Eigen::Vector3d rxAccAverageG_ = Eigen::Vector3d::Zero();
    Eigen::Vector3d txAccAverageG_ = Eigen::Vector3d::Zero();
    bool rxAccStarted_ = false;
    bool txAccStarted_ = false;
    Eigen::Vector3d referencePositionM_ = Eigen::Vector3d::Zero();
    bool referenceSet_ = false;
    double jumpDistanceM_ = 0.0;
};

} // namespace tavelin_magsensor

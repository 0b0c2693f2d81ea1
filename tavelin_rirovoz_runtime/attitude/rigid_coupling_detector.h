/*
 * Declares the detector, its tuning values and the verdict for one window. Callers pass one rate
 * pair per sample to update and read the state through the getters; init replaces the settings and
 * discards all history.
 */
#pragma once

// Decides whether a receiver turns together with the transmitter as one rigid body, by
// comparing the magnitudes of their angular rates over a sliding window.

#include <array>
#include <cstdint>

namespace tavelin_magsensor {

// The couple and decouple limits leave a gap between them: with the defaults, a correlation of
// 0.86 and a relative difference of 0.1 meets neither, so the present state holds.
struct RigidCouplingSettings {
    int32_t windowLength = 24; // samples, clamped to 8..64
    int32_t maxLag = 1; // negative: lag 0 only
    double minMeanRateDps = 2.0;
    double minRateStdDps = 5.0;
    double coupleCorrMin = 0.88;
    double coupleRelDiffMax = 0.2;
    // Consecutive windows needed. Windows overlap by all but one sample, so with the defaults
    // coupling takes at least 24 + 7 = 31 samples after a reset.
    int32_t coupleCount = 8;
    double decoupleCorrMax = 0.85;
    double decoupleRelDiffMin = 0.2;
    int32_t decoupleCount = 8;
    double strongCorrMin = 0.95;
    double strongRelDiffMax = 0.1;
    int32_t strongCount = 3;
};

class RigidCouplingDetector {
public:
    static constexpr int32_t kMinWindow = 8;
    static constexpr int32_t kMaxWindow = 64;

    // coupled and decoupled can both be false, but strong is judged separately with its own
    // limits.
    struct WindowVerdict {
        double relDiff;
        double correlation;
        bool coupled;
        bool decoupled;
        bool strong;
    };

    RigidCouplingDetector() { init(RigidCouplingSettings{}); }

    void init(const RigidCouplingSettings& settings);
    void reset();
    // Rates in deg/s; a disabled or non-finite sample changes nothing.
    void update(const std::array<double, 3>& rxGyroDps, const std::array<double, 3>& txGyroDps, bool enabled);
    WindowVerdict evaluateWindow() const;

    bool isCoupled() const { return coupled_; }
    // Also requires the newest window to be strong, so one weaker window withdraws it at once
    // while isCoupled may stay true.
    bool isStronglyCoupled() const { return coupled_ && lastStrong_ && strongStreak_ >= settings_.strongCount; }
    const RigidCouplingSettings& settings() const { return settings_; }
    double rxRateDps() const { return rxRateDps_; }
    double txRateDps() const { return txRateDps_; }
    double rateDiffDps() const { return rateDiffDps_; }
    double lastRelDiff() const { return lastRelDiff_; }
    double lastCorrelation() const { return lastCorrelation_; }

private:
    RigidCouplingSettings settings_;
    bool coupled_ = false;
    int32_t coupleStreak_ = 0;
    int32_t decoupleStreak_ = 0;
    int32_t strongStreak_ = 0;
    double rxRateDps_ = 0.0;
    double txRateDps_ = 0.0;
    double rateDiffDps_ = 0.0;
    double lastRelDiff_ = 0.0;
    double lastCorrelation_ = 0.0;
    bool lastStrong_ = false;
    std::array<std::array<double, 3>, kMaxWindow> rxGyro_{};
    std::array<std::array<double, 3>, kMaxWindow> txGyro_{};
    int32_t count_ = 0;
    // Stays 0 until the ring is full, then marks the oldest pair, the next to be overwritten.
    int32_t writeIndex_ = 0;
};

} // namespace tavelin_magsensor

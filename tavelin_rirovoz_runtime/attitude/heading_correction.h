#pragma once

// Per-channel state of the heading correction that keeps a receiver filter's heading
// aligned with the transmitter filter's through the magnetic solution.

#include <array>
#include <cstdint>
#include <limits>

namespace tavelin_magsensor {

struct HeadingSample {
    double offsetDeg = 0.0;
    double weight = 0.0;
};

struct HeadingSampleList {
    static constexpr int32_t kCapacity = 80;
    std::array<HeadingSample, kCapacity> samples{};
    int32_t count = 0;
};

// Scalar filter of the remaining heading offset.
struct HeadingFilter {
    static constexpr double kInitialVarianceDeg2 = 25.0;
    double offsetEstDeg = 0.0;
    double varianceDeg2 = kInitialVarianceDeg2;
    uint8_t initialised = 0;
};

struct HeadingCorrectionState {
    HeadingSampleList samples;
    HeadingFilter filter;
    double headingBaseOffsetDeg = 0.0;
    uint8_t hasHeadingBaseOffset = 0;
    uint8_t bootstrap_mode = 1;
    uint8_t allow_vqf_correction = 0;
    double lastCorrectionDeg = 0.0;
    double totalCorrectionDeg = 0.0;
    uint8_t magInterferenceChanged = 0;
    uint8_t mag_interference = 0;
    int32_t frameKey = std::numeric_limits<int32_t>::min();
};

// Refused (false) for a non-finite offset, a weight not above 0 or a full list.
bool pushHeadingSample(HeadingSampleList& list, double offsetDeg, double weight);
// First offset (ascending) at which the running weight exceeds half the total.
double weightedMedianDeg(const HeadingSampleList& list);

} // namespace tavelin_magsensor

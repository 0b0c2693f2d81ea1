#pragma once

// Stillness test of one sensor from a window of acceleration magnitudes and a window
// of angular-rate magnitudes.

#include "attitude/rolling_stats.h"

#include <cstdint>

namespace tavelin_magsensor {

struct StillnessThresholds {
    float gyroMax = 0.1f; // rad/s
    float gyroVarMax = 0.01f; // (rad/s)^2
    float accDevMax = 1.962f; // m/s^2, 0.2 g
    float accVarMax = 0.5f; // (m/s^2)^2
    int32_t enterCount = 3; // samples; kept for the callers, not read by detectStillness
    int32_t exitCount = 3;

    StillnessThresholds() = default;
    static StillnessThresholds strict();
};

// Pushes both magnitudes (acceleration in m/s^2, rate in rad/s), then tests the newest
// sample and the window variances. A value exactly at its threshold passes.
bool detectStillness(RollingStats& accWindow, RollingStats& gyroWindow, float accMagnitudeMps2,
                     float gyroMagnitudeRadS, const StillnessThresholds& thresholds);

} // namespace tavelin_magsensor

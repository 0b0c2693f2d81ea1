/*
 * Judges stillness by feeding one magnitude into each caller-owned window, then testing the newest
 * values and both variances against the given thresholds. The windows carry all state between
 * calls.
 */
#include "attitude/stillness.h"

#include <cmath>

namespace tavelin_magsensor {
namespace {
constexpr float kGravityMps2 = 9.81f;
} // namespace

StillnessThresholds StillnessThresholds::strict()
{
    StillnessThresholds t;
    t.gyroMax = 0.04f;
    t.gyroVarMax = 0.0004f;
    t.accDevMax = 0.981f;
    t.accVarMax = 0.004f;
    t.enterCount = 10;
    t.exitCount = 5;
    return t;
}

bool detectStillness(RollingStats& accWindow, RollingStats& gyroWindow, float accMagnitudeMps2,
                     float gyroMagnitudeRadS, const StillnessThresholds& thresholds)
{
    // Both pushes come before any early return, so a rejected sample still enters the windows and
    // influences later variances.
    accWindow.push(accMagnitudeMps2);
    gyroWindow.push(gyroMagnitudeRadS);
    if (!accWindow.isFull() || !gyroWindow.isFull()) {
        return false;
    }
    if (gyroWindow.latest() > thresholds.gyroMax) {
        return false;
    }
    // With the strict limit of 0.981, magnitudes from about 8.829 to 10.791 pass.
    if (std::fabs(accWindow.latest() - kGravityMps2) > thresholds.accDevMax) {
        return false;
    }
    if (gyroWindow.variance() > thresholds.gyroVarMax) {
        return false;
    }
    return accWindow.variance() <= thresholds.accVarMax;
}

} // namespace tavelin_magsensor

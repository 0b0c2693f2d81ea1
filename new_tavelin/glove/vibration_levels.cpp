/*
 * Checks vibration strengths given in percent and converts them to device steps in integer
 * arithmetic.
 */
#include "glove/vibration_levels.h"

#include <algorithm>

namespace tav::vibration {
namespace {
constexpr int kDeviceScaleNumerator = 9525;  // 95 device steps per 100 %, in ten-thousandths
constexpr int kDeviceScaleDenominator = 10000;
}  // namespace

bool levelsInRange(const Levels& levels)
{
    return std::all_of(levels.begin(), levels.end(), [](int p) { return p >= 0 && p <= kMaxPercent; });
}

DeviceLevels toDeviceLevels(const Levels& levels)
{
    DeviceLevels device{};
    for (std::size_t i = 0; i < levels.size(); ++i) {
        // Clamping keeps the result within 0..95, so the narrowing cast cannot wrap.
        const int p = std::clamp(levels[i], 0, kMaxPercent);
        // Adding half the denominator rounds to nearest: 50 % gives 481250 / 10000 = 48, and 100 %
        // gives 957500 / 10000 = 95.
        device[i] = static_cast<std::uint8_t>((p * kDeviceScaleNumerator + kDeviceScaleDenominator / 2) /
                                              kDeviceScaleDenominator);
    }
    return device;
}

}  // namespace tav::vibration

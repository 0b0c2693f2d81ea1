#pragma once

#include "glove/vibration_time_commands.h"

#include <QMetaType>

#include <array>

namespace tav::vibration {

// The strength of each motor as the user sets it, thumb to little finger, in percent.
using Levels = std::array<int, 5>;
constexpr int kMaxPercent = 100;

// Every level within 0..100 %.
bool levelsInRange(const Levels& levels);
// Percent to the glove's scale 0..95, rounded: (p * 9525 + 5000) / 10000. Levels in range only.
DeviceLevels toDeviceLevels(const Levels& levels);

}  // namespace tav::vibration

Q_DECLARE_METATYPE(tav::vibration::Levels)

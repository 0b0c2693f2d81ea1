#pragma once

// Speed-adaptive smoothing of every channel block of an emitted frame: a one-euro filter per
// position axis and the same rule on the angular speed with a spherical interpolation of the
// attitude. Level 0 is off; 1 to 3 smooth more and more. Fixed-size state, no allocation.

#include "api/rotation_math.h"
#include "tavelin_magsensor/frame.h"

#include <array>
#include <cstdint>

namespace tavelin_magsensor {

struct OutputFilterChannelState {
    std::uint8_t initialised = 0;
    std::uint32_t lastTimeMs = 0;
    std::array<double, 3> positionM{};  // filtered position
    std::array<double, 3> speedMps{};   // filtered speed per axis
    rot::Quat rawQuat = rot::kIdentity;      // previous input
    rot::Quat filteredQuat = rot::kIdentity; // previous output
    double angularSpeedRadS = 0.0;
};

class OutputFilter {
public:
    static constexpr int kChannelCount = 6;

    std::int32_t level() const { return level_; }
    // Stores a level of 0 to 3 (anything else is 0); a change resets every channel.
    void setLevel(std::int32_t level);
    // Every channel back to its start; the level stays.
    void reset();
    // Smooths position, Euler angles and quaternion of the six blocks in place; velocity and
    // flags stay. An invalid or non-finite block passes unchanged and restarts its channel.
    void apply(Frame& frame, std::uint32_t timeMs);

    const OutputFilterChannelState& channelState(int channel) const { return channels_[channel]; }

private:
    std::int32_t level_ = 0;
    std::array<OutputFilterChannelState, kChannelCount> channels_{};
};

} // namespace tavelin_magsensor

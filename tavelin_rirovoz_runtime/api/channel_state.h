#pragma once

// What the runtime keeps per channel (0 thumb .. 4 little finger, 5 forearm).

#include "solver/solver_engine.h"

#include <cstdint>
#include <memory>

namespace tavelin_magsensor {

// Settings a fused channel's engine runs with; the channel set-up writes the fused values.
struct SolverSettings {
    bool fusionFilterEnabled = true;
    bool secondFilterEnabled = false;
    bool accelAidingEnabled = true;
    bool zuptEnabled = true;
    bool reacquireEnabled = false;
    std::int32_t reacquireAfterFailures = 60;
    std::int32_t reacquireCooldown = 0;
    std::int32_t lostSolvePeriod = 0;
    bool lostSolveThrottle = false;
    std::int32_t acquisitionSamples = 10;
    bool acquisitionSignCheck = true;
    std::int32_t channelIndex = -1;
    bool leftHand = true;
};

struct ChannelState {
    SolverSettings solverSettings;
    // Set only on a fused channel; an engine is owned here so a test can substitute it.
    std::unique_ptr<SolverEngine> solverEngine;
    std::uint8_t enabled = 0;        // set up and producing output
    std::uint8_t fusionEnabled = 0;  // runs the fusion path through solverEngine
    std::uint8_t disturbanceLatch = 0; // last output was produced under magnetic disturbance
};

} // namespace tavelin_magsensor

#pragma once

// What the runtime keeps per channel (0 thumb .. 4 little finger, 5 forearm).

#include "api/calib_params.h"
#include "api/rotation_math.h"
#include "solver/coil_solver.h"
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

// A channel pose as last written to a frame.
struct ChannelPose {
    double positionMm[3] = {0.0, 0.0, 0.0};
    double velocityMmS[3] = {0.0, 0.0, 0.0};
    rot::Euler eulerDeg{0.0, 0.0, 0.0};
    rot::Quat quat = rot::kIdentity;
    std::uint32_t timeMs = 0;
    std::uint8_t valid = 0;
};

struct ChannelState {
    CalibParams params; // copied at set-up
    SolverSettings solverSettings;
    // Set only on a fused channel; an engine is owned here so a test can substitute it.
    std::unique_ptr<SolverEngine> solverEngine;
    CoilSolver coilSolver; // magnetic-only solver, initialised at set-up for every channel
    std::uint8_t enabled = 0;        // set up and producing output
    std::uint8_t fusionEnabled = 0;  // runs the fusion path through solverEngine
    std::uint8_t disturbanceLatch = 0; // last output was produced under magnetic disturbance
    ChannelPose lastOutput;            // keeps consecutive output quaternions in one hemisphere
    ChannelPose lastSolvePose;         // last pose produced from the magnetic solution
    std::uint8_t lastStationary = 0;   // stationary flag as last recorded
    std::uint8_t stationaryHold = 0;   // the last output was held because the hand was still
    std::uint8_t blendActive = 0;      // a transition blend of the output orientation runs
    rot::Quat blendOffset = rot::kIdentity;
};

} // namespace tavelin_magsensor

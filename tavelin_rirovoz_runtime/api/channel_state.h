#pragma once

// What the runtime keeps per channel (0 thumb .. 4 little finger, 5 forearm).

#include "api/calib_params.h"
#include "api/rotation_math.h"
#include "solver/coil_solver.h"
#include "solver/solver_engine.h"

#include <cstdint>

namespace tavelin_magsensor {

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
    // Initialised only on a fused channel; a test may substitute a double.
    SolverEngineSlot solverEngine;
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

#pragma once

// What the runtime keeps per channel (0 thumb .. 4 little finger, 5 forearm).

#include "api/calib_params.h"
#include "api/rotation_math.h"
#include "solver/coil_solver.h"
#include "solver/solver_engine.h"

#include <cstdint>
#include <vector>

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

// A pair of attitudes taken in one frame: the magnetic one and the inertial source's.
struct AttitudePair {
    std::uint8_t valid = 0;
    rot::Quat magnetic = rot::kIdentity;
    rot::Quat source = rot::kIdentity;
};

struct ChannelState {
    CalibParams params; // copied at set-up
    SolverSettings solverSettings;
    // Initialised only on a fused channel; a test may substitute a double.
    SolverEngineSlot solverEngine;
    CoilSolver coilSolver; // magnetic-only solver, initialised at set-up for every channel
    std::uint8_t enabled = 0;        // set up and producing output
    std::uint8_t fusionEnabled = 0;  // runs the fusion path through solverEngine

    // The window of the engine's first acquisition, newest ten samples.
    std::vector<CouplingMatrix> bootstrapMatrices;
    std::vector<ImuReading> bootstrapRxImu;
    std::vector<ImuReading> bootstrapTxImu; // zeros when the transmitter is absent
    std::vector<std::uint32_t> bootstrapTimesMs;
    std::int32_t bootstrapRetryFrames = 0;
    // Sample counter of the packet the engine last acquired or stepped on.
    std::uint32_t engineSampleCounter = 0;

    ChannelPose lastOutput;            // keeps consecutive output quaternions in one hemisphere
    ChannelPose lastSolvePose;         // last pose produced from the magnetic solution
    std::uint8_t disturbanceLatch = 0; // last output was produced under magnetic disturbance
    std::uint8_t lastStationary = 0;   // stationary flag as last recorded
    std::uint8_t stationaryHold = 0;   // the last output was held because the hand was still
    std::int32_t jumpLimitFrames = 0;  // live outputs left that may move at most 4 mm each
    std::uint8_t engineMode = 0;       // the attitude engine's mode in the last frame that chose one

    // Rigid-coupling hold and its release blend.
    std::uint8_t rigidHoldValid = 0;
    rot::Quat rigidHoldQuat = rot::kIdentity;
    std::uint8_t rigidHoldActive = 0;
    std::int32_t holdReleaseFrames = 0;
    rot::Quat holdReleaseStart = rot::kIdentity;
    std::uint8_t heldWhileDisturbed = 0; // last output held while disturbed and stationary

    // Attitude protection and the transition blend of the output orientation.
    AttitudePair protectionReference;
    std::uint8_t protectionActive = 0;
    double protectionEnterCount = 0.0;
    double protectionExitCount = 0.0;
    std::uint8_t blendActive = 0;
    rot::Quat blendStartOffset = rot::kIdentity;
    rot::Quat blendOffset = rot::kIdentity;
    double blendElapsed = 0.0;
    double blendDuration = 1.0;
    AttitudePair protectionLastPair;
};

} // namespace tavelin_magsensor

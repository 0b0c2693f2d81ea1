#pragma once

// The pieces of the fused channels' attitude engine that need no runtime: how it reads a
// solver step, the confidence it reports, and the hemisphere check of a fused solution.

#include "api/calib_params.h"
#include "solver/solver_engine.h"

#include <Eigen/Core>

#include <cmath>
#include <cstdint>

namespace tavelin_magsensor {

// A solver step as the attitude engine reads it.
inline bool magValid(const StepResult& r) { return r.magneticValid; }
inline bool fusedValid(const StepResult& r) { return r.reported.initialised; }
inline bool stationary(const StepResult& r) { return r.reported.bothStill; }
inline double rho(const StepResult& r) { return r.residualRatio; }
inline double rhoScale(const StepResult& r) { return r.reported.residualThreshold; }

// 0 when disturbed; 1 / (1 + (rho / 0.1)^2) capped at 1 for a rho of zero or a positive finite
// number; otherwise 0.
float confidenceFromRho(double rho, bool disturbed);

struct HemisphereCheck {
    std::uint8_t ok = 1;      // the fused solution may be used
    std::uint8_t flipped = 0; // it was replaced by its mirror
    Eigen::Vector3d resetPositionM = Eigen::Vector3d::Zero(); // solver frame, for the reset after a flip
};

// Mirrors the fused solution through the transmitter (raw position negated, attitude kept,
// output pose recomputed); fails, changing nothing, without a fused solution or when the
// mirrored position is not finite.
bool flipFusedSolution(StepResult& r, const Eigen::Matrix4d& tPosRigid, const Eigen::Matrix3d& rAttRigid,
                       Eigen::Vector3d* resetPositionM);

// Checks that a fused solution lies where the channel can be: near the reference when one is
// to be used, else in the channel's half-space of the hand; mirrors it when it does not.
HemisphereCheck checkSolutionHemisphere(int channel, StepResult& r, const Eigen::Matrix4d& tPosRigid,
                                        const Eigen::Matrix3d& rAttRigid, bool useReference,
                                        const Eigen::Vector3d& referenceMm, bool referenceUsable, bool leftHand);

} // namespace tavelin_magsensor

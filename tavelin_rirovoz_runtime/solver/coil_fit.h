#pragma once

// One-shot pose of a receiver from a single coupling matrix, with no earlier pose: closed-form
// distance and direction, a fixed spread of start positions, a closed-form attitude per
// start, Levenberg-Marquardt refinement of each, and the best refined pose that passes a
// plausibility gate in the output frame. Also the refinement shared with the tracking solver.

#include "solver/dipole_field_model.h"

#include <Eigen/Core>

#include <cstdint>
#include <limits>

namespace tavelin_magsensor {

struct CalibParams;

struct CoilFitSettings {
    double maxZMm = 20.0;
    double minXMm = -std::numeric_limits<double>::infinity();
    double minDistanceMm = 30.0;
    double maxDistanceMm = 220.0;
    std::int32_t directionCount = 18; // spiral directions; negative is refused (not ready)
};

// Levenberg-Marquardt controls.
struct LmSettings {
    std::int32_t maxIterations;
    double stepTolerance;
    double costTolerance;
    double initialDamping;
    double dampingUp;
    double dampingDown;
    double dampingMin;
    double dampingMax;
};

constexpr LmSettings kFitLmSettings{120, 1e-8, 1e-12, 0.005, 5.0, 0.4, 1e-12, 1e12};

struct CoilPoseRefinement {
    CoilPose pose;
    double cost = std::numeric_limits<double>::infinity();
    bool converged = false;
    std::int32_t iterations = 0;
};

// Levenberg-Marquardt on the seven pose values against a corrected measurement.
CoilPoseRefinement refinePoseLm(const DipoleFieldModel& model, const CouplingMatrix& measuredCorrected,
                                const CoilPose& start, const LmSettings& settings);

// Unit quaternion of the rotation closest to h (SVD, reflection removed).
rot::Quat closestRotation(const Eigen::Matrix3d& h);

// Start attitude for a receiver at a point with field matrix `fieldAtPoint` (columns B_i):
// the conjugate of the rotation closest to N B^T, N the measurement normalised by K_rx^-1.
rot::Quat closedFormAttitude(const CouplingMatrix& measuredNormalised, const Eigen::Matrix3d& fieldAtPoint);

// Start distance from the normalised signal power: clamp((6 s^2 / E)^rangeExponent, 0.01, 2) m.
double startRangeM(double gainSquared, double signalPower, double rangeExponent);

// Unit eigenvector of the largest eigenvalue of P^T P, P = N M^-1; (1, 0, 0) when degenerate.
Eigen::Vector3d dominantDirection(const CouplingMatrix& measuredNormalised, const Eigen::Matrix3d& txMomentInverse);

// Corrected and normalised measurement with its start positions, produced on demand in
// their fixed order, so no candidate array is held.
class CoilFitProblem {
public:
    bool ready() const { return ready_; }
    const CouplingMatrix& measuredCorrected() const { return measuredCorrected_; }
    const CouplingMatrix& measuredNormalised() const { return measuredNormalised_; }
    double startDistanceM() const { return startDistanceM_; }
    const Eigen::Vector3d& direction() const { return direction_; }
    // 3N + 2 when ready, 0 otherwise.
    int candidateCount() const;
    // d u, -d u, then d v_j, 0.6 d v_j, 0.35 d v_j over the N spiral directions v_j.
    Eigen::Vector3d candidate(int index) const;

    friend CoilFitProblem prepareCoilFit(const CouplingMatrix& measured, const CalibParams& params,
                                         const CoilFitSettings& settings);

private:
    CouplingMatrix measuredCorrected_ = CouplingMatrix::Zero();
    CouplingMatrix measuredNormalised_ = CouplingMatrix::Zero();
    double startDistanceM_ = 0.0;
    Eigen::Vector3d direction_ = Eigen::Vector3d::UnitX();
    int directionCount_ = 0;
    bool ready_ = false;
};

// Not ready when the normalised signal is below 1e-12, not finite, or M_tx or K_rx cannot be
// inverted, or the direction count is negative.
CoilFitProblem prepareCoilFit(const CouplingMatrix& measured, const CalibParams& params,
                              const CoilFitSettings& settings);

struct CoilFitResult {
    Eigen::Vector3d positionM = Eigen::Vector3d::Zero();
    Eigen::Vector3d positionOutMm = Eigen::Vector3d::Zero();
    rot::Quat quaternion = rot::kIdentity;
    Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
    double cost = std::numeric_limits<double>::infinity();
    std::int32_t candidateCount = 0;
    bool inGate = false;
    bool valid = false;
};

// Output-frame z below maxZMm, x above minXMm, distance strictly between the two limits.
bool passesCoilFitGate(const Eigen::Vector3d& outMm, const CoilFitSettings& settings);

// Sum of squared residuals of a pose under the per-coil field rule.
double coilPoseCost(const CoilFitProblem& problem, const CalibParams& params, const CoilPose& pose);
// Refinement under the fit's own term rule and Levenberg-Marquardt controls.
CoilPoseRefinement refineCoilPose(const CoilFitProblem& problem, const CalibParams& params,
                                  const CoilPose& startPose);

CoilFitResult fitCoilPose(const CouplingMatrix& measured, const CalibParams& params,
                          const CoilFitSettings& settings);
// Lowest unrefined cost over every start; +inf when not ready.
double seedCost(const CouplingMatrix& measured, const CalibParams& params, const CoilFitSettings& settings);
// Lowest refined cost over the two principal starts; +inf when not ready.
double refinedSeedCost(const CouplingMatrix& measured, const CalibParams& params,
                       const CoilFitSettings& settings);

} // namespace tavelin_magsensor

#pragma once

// Magnetic-only pose tracking of one receiver: each sample refines the previous pose, a lost
// track is re-acquired from a closed-form guess, the two-fold p / -p ambiguity is resolved
// against the output gate and the track, and a constant-velocity Kalman filter smooths the
// position. Fixed-size throughout: solving allocates nothing.

#include "api/calib_params.h"
#include "solver/coil_fit.h"
#include "solver/dipole_field_model.h"

#include <Eigen/Core>

#include <cstdint>
#include <limits>

namespace tavelin_magsensor {

constexpr LmSettings kTrackLmSettings{80, 1e-8, 1e-12, 0.001, 5.0, 0.35, 1e-12, 1e12};
constexpr LmSettings kAcquireLmSettings{80, 1e-8, 1e-12, 0.005, 5.0, 0.4, 1e-12, 1e12};

// Position (mm) and velocity (mm/s) under a constant-velocity model with a fixed time step.
struct CoilTrackFilter {
    Eigen::Matrix<double, 6, 1> x = Eigen::Matrix<double, 6, 1>::Zero();
    Eigen::Matrix<double, 6, 6> F = Eigen::Matrix<double, 6, 6>::Identity();
    Eigen::Matrix<double, 3, 6> H = Eigen::Matrix<double, 3, 6>::Zero();
    Eigen::Matrix<double, 6, 6> Q = Eigen::Matrix<double, 6, 6>::Zero();
    Eigen::Matrix3d R = Eigen::Matrix3d::Zero();
    Eigen::Matrix<double, 6, 6> P = Eigen::Matrix<double, 6, 6>::Zero();
    bool initialised = false;

    void configure(double dtS);
    // State and covariance back to the start; the model matrices stay.
    void reset();
    void predict();
    // Skipped when the innovation covariance cannot be inverted.
    void update(const Eigen::Vector3d& measuredMm);
    Eigen::Vector3d positionMm() const { return x.head<3>(); }
};

enum class CoilSolveStatus : std::uint8_t {
    None = 0,
    NotReady = 1,
    NotFinite = 2,
    NoSignal = 3,
    NoPose = 4,
    Solved = 5,
};

struct CoilSolveResult {
    Eigen::Vector3d positionM = Eigen::Vector3d::Zero(); // filtered, transmitter frame
    rot::Euler rollPitchYawDeg{0.0, 0.0, 0.0};
    rot::Quat quaternion = rot::kIdentity;
    bool ok = false;
    CouplingMatrix measuredCorrected = CouplingMatrix::Zero();
    CouplingMatrix measuredNormalised = CouplingMatrix::Zero();
    double signalPower = 0.0;
    bool trackOk = false;
    CoilSolveStatus status = CoilSolveStatus::None;
    double cost = std::numeric_limits<double>::infinity();
};

class CoilSolver {
public:
    // Copies the calibration and derives the model. The solver stays not ready (every solve
    // answers NotReady) when M_tx or K_rx cannot be inverted, a model value is not finite or
    // the rate is not a positive finite number.
    void init(const CalibParams& params, double sampleRateHz);
    // Drops the track and the filter; a given seed (m) becomes the next solve's start pose.
    void resetTrack(const Eigen::Vector3d* seedM);
    CoilSolveResult solve(const CouplingMatrix& measured);
    // On after construction: a lost track is re-acquired from a closed-form guess. Off, a
    // lost track stays lost until resetTrack gives a seed.
    void setAcquisitionEnabled(bool enabled) { acquisitionEnabled_ = enabled; }

    // Column i: field of transmitter coil i at a transmitter-frame point (m).
    Eigen::Matrix3d coilFieldMatrix(const Eigen::Vector3d& pointM) const;
    // Model minus the corrected measurement and, when asked, its 9x7 Jacobian.
    void poseResidual(const CouplingMatrix& measuredCorrected, const CoilPose& pose, CouplingVector& residual,
                      CouplingJacobian* jacobian) const;
    // Output-frame z below 20 mm.
    bool isAdmissible(const Eigen::Vector3d& positionM) const;

    bool ready() const { return ready_; }
    bool hasPose() const { return hasPose_; }
    const CoilPose& pose() const { return pose_; }
    double poseCost() const { return poseCost_; }
    std::int32_t missCount() const { return missCount_; }
    std::int32_t jumpCount() const { return jumpCount_; }
    const CoilTrackFilter& trackFilter() const { return trackFilter_; }
    const CalibParams& params() const { return params_; }

private:
    bool trackOrAcquire(const CouplingMatrix& measuredCorrected, double startRangeM,
                        const CouplingMatrix& measuredNormalised, Eigen::Vector3d& positionM, rot::Quat& quat);
    CoilPose initialGuess(const CouplingMatrix& measuredCorrected, const CouplingMatrix& measuredNormalised,
                          double startRangeM) const;
    void filterPosition(Eigen::Vector3d& positionM, const rot::Quat& quat);

    CalibParams params_;
    DipoleFieldModel model_;
    Eigen::Vector3d rxBias_ = Eigen::Vector3d::Zero();
    Eigen::Matrix3d crosstalk_ = Eigen::Matrix3d::Zero();
    Eigen::Matrix3d rxSensitivityInverse_ = Eigen::Matrix3d::Identity();
    Eigen::Matrix4d tPosRigid_ = Eigen::Matrix4d::Identity();
    double gainRms_ = 0.0;
    Eigen::Matrix3d mTxInverse_ = Eigen::Matrix3d::Zero();
    double meanExponent_ = 0.0;
    double rangeExponent_ = 0.0;
    CoilTrackFilter trackFilter_;
    CoilPose pose_;
    double poseCost_ = std::numeric_limits<double>::infinity();
    bool hasPose_ = false;
    Eigen::Vector3d seedPositionM_ = Eigen::Vector3d::Zero();
    bool seedValid_ = false;
    std::int32_t missCount_ = 0;
    std::int32_t jumpCount_ = 0;
    bool ready_ = false;
    bool acquisitionEnabled_ = true;
};

} // namespace tavelin_magsensor

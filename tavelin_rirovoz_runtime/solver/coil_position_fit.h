#pragma once

// Second position fit of one receiver for a magnetically disturbed neighbourhood: fits the
// position against the coupling model plus a disturbance term (A x) u^T, where u is a slowly
// learned transmitter-side direction and x a receiver-side field carried between samples
// while the receiver stays near the same place, and blends the fit into the input position.
// Positions in metres in the solver frame. Storage is sized by `configure`; `step` does not
// allocate.

#include "solver/dipole_field_model.h"

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace tavelin_magsensor {

struct CalibParams;

struct CoilFitOptions {
    double decay = 0.98;           // carried disturbance vector, per sample
    double priorWeight = 3.0;      // pull of x toward its carried value
    double damping = 1e-6;         // added to every diagonal element of the normal matrix
    std::int32_t iterations = 4;   // Gauss-Newton iterations per sample
    std::int32_t bufferRows = 125; // residual rows per direction estimate
    double directionBlend = 0.2;
    double anchorRadiusMm = 50.0;
};

struct CoilFitStepResult {
    Eigen::Vector3d positionM = Eigen::Vector3d::Zero(); // blended
    double blend = 0.0;
    double disturbance = 0.0; // |A x|
    Eigen::Vector3d direction = Eigen::Vector3d::Zero();
};

// Transmitter-side direction from residual rows by alternating least squares; zero when it
// cannot decide.
Eigen::Vector3d estimateDisturbanceDirection(const std::vector<CouplingVector>& rows,
                                             const Eigen::Matrix3d& receiverMap);

class CoilFit {
public:
    CoilFit();

    // Starts again from the defaults with the calibration's model and the given options.
    void configure(const CalibParams& calib, const CoilFitOptions& options);

    // One sample. `measured` in the solver frame, `inputPositionM` from the magnetic-only
    // solve (`inputValid` its validity), `receiverRotation` the receiver orientation and
    // `holdWeight` the main fusion filter's weight: the fit carries 1 - 1/holdWeight.
    CoilFitStepResult step(const CouplingMatrix& measured, const Eigen::Vector3d& inputPositionM, bool inputValid,
                           const Eigen::Matrix3d& receiverRotation, double holdWeight);

    // Prediction at (p, R) and its forward-difference derivative in p (step 1e-5 m).
    CouplingMatrix predictCoupling(const Eigen::Vector3d& positionM, const Eigen::Matrix3d& rotation) const;
    Eigen::Matrix<double, 9, 3> couplingJacobian(const Eigen::Vector3d& positionM,
                                                 const Eigen::Matrix3d& rotation) const;

    const Eigen::Vector3d& direction() const { return direction_; }
    const Eigen::Vector3d& carriedDisturbance() const { return carried_; }
    const Eigen::Vector3d& anchorM() const { return anchorM_; }
    bool anchorValid() const { return anchorValid_; }
    std::size_t residualRowCount() const { return residualRows_.size(); }

private:
    Eigen::Matrix<double, 9, 3> forwardDifference(const Eigen::Vector3d& positionM, const Eigen::Matrix3d& rotation,
                                                  const CouplingMatrix& atPosition) const;

    DipoleFieldModel model_;
    Eigen::Vector3d rowBias_ = Eigen::Vector3d::Zero();
    Eigen::Matrix3d crosstalk_ = Eigen::Matrix3d::Zero();
    CoilFitOptions options_;
    double anchorRadiusM_ = 0.05;
    Eigen::Vector3d direction_;
    Eigen::Vector3d carried_ = Eigen::Vector3d::Zero();
    Eigen::Vector3d anchorM_ = Eigen::Vector3d::Zero();
    bool anchorValid_ = false;
    std::vector<CouplingVector> residualRows_;
};

} // namespace tavelin_magsensor

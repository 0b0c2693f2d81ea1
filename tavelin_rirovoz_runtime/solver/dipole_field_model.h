#pragma once

// Magnetic coupling model of one receiver: the field of each transmitter coil (dipole with a
// calibrated distance exponent, optional quadrupole and octupole terms), the 3x3 coupling
// matrix it predicts for a receiver pose, and that prediction's residual with its analytic
// 9x7 Jacobian. Lengths are metres; coupling values carry the calibration's units.
//
// Coupling matrices are Eigen::Matrix3d: row k = receiver coil k, column i = transmitter
// coil i, so data()[3i + k] is the stored layout.

#include "api/rotation_math.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>

namespace tavelin_magsensor {

struct CalibParams;

using CouplingMatrix = Eigen::Matrix3d;
using CouplingVector = Eigen::Matrix<double, 9, 1>;
using CouplingJacobian = Eigen::Matrix<double, 9, 7>; // columns: px, py, pz, qx, qy, qz, qw

// Receiver pose relative to the transmitter: position of receiver coil 0 (m) and the
// rotation receiver frame -> transmitter frame. The quaternion need not be of unit length.
struct CoilPose {
    Eigen::Vector3d positionM = Eigen::Vector3d::Zero();
    rot::Quat quat = rot::kIdentity;
};

// Which higher terms a coil's field carries and how its distance power is formed. The
// consumers of the model decide these with thresholds of their own.
struct FieldTermRule {
    double quadrupoleLimit;        // largest |Q element| that switches the quadrupole on ...
    bool quadrupoleAtLimitCounts;  // ... when equal to the limit too ("at least")
    bool octupoleSupported;
    double octupoleLimit;          // largest |o| strictly above this switches the octupole on
    bool exponentCodes;            // integer exponents within 1e-12 use multiplications only
};

// Rule of the per-coil field evaluation used by the one-shot fit's costs and start attitudes.
constexpr FieldTermRule kCoilFieldRule{1e-12, true, true, 1e-15, true};
// Rule of the one-shot fit's refinement.
constexpr FieldTermRule kFitTermRule{1e-9, false, true, 1e-15, true};
// Rule of the tracking solver's own coefficient copies.
constexpr FieldTermRule kTrackTermRule{1e-9, false, true, 1e-9, true};
// Rule of the disturbance-aware position fit: general powers, no octupole.
constexpr FieldTermRule kPositionFitTermRule{1e-12, true, false, 0.0, false};

struct CoilFieldCoefficients {
    Eigen::Vector3d moment = Eigen::Vector3d::Zero();
    double exponent = 3.0;
    std::uint8_t exponentCode = 0; // 2..6 forces that integer power, 0 uses `exponent`
    Eigen::Matrix3d quadrupole = Eigen::Matrix3d::Zero();
    bool quadrupoleOn = false;
    std::array<double, 7> octupole{};
    bool octupoleOn = false;
};

struct DipoleFieldModel {
    std::array<CoilFieldCoefficients, 3> coils{};
    std::array<Eigen::Vector3d, 3> txCentreM{Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(),
                                             Eigen::Vector3d::Zero()};
    // Receiver coil centres relative to receiver coil 0, receiver frame (entry 0 is zero).
    std::array<Eigen::Vector3d, 3> rxOffsetM{Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(),
                                             Eigen::Vector3d::Zero()};
    // Row k: sensitivity vector of receiver coil k in the receiver frame.
    Eigen::Matrix3d rxSensitivity = Eigen::Matrix3d::Identity();
    // Mixing applied to the three receiver signals of each transmitter coil.
    Eigen::Matrix3d rxMix = Eigen::Matrix3d::Identity();
};

// n rounded half away from zero when it is an integer 2..6 to within 1e-12, else 0.
std::uint8_t exponentCode(double n);

// r^(-n) for r > 0, 0 otherwise; a code of 2..6 forces that integer exponent.
double inversePower(double r, double n, std::uint8_t code);

// Fills one coil's coefficients and switches its terms on by `rule`.
CoilFieldCoefficients makeCoilFieldCoefficients(const Eigen::Vector3d& moment, double exponent,
                                                const Eigen::Matrix3d& quadrupole,
                                                const double* octupoleSeven,
                                                const FieldTermRule& rule);

// The whole model from a channel's calibration, terms switched by `rule`.
DipoleFieldModel makeDipoleFieldModel(const CalibParams& params, const FieldTermRule& rule);

// Field of one coil at the offset r from its centre; zero within 1e-6 m of the centre.
Eigen::Vector3d coilFieldTerms(const Eigen::Vector3d& r, const CoilFieldCoefficients& coil);

// s = a . B(r), B(r) and the gradient of s with respect to r, for a fixed vector a.
struct ProjectedField {
    double value = 0.0;
    Eigen::Vector3d field = Eigen::Vector3d::Zero();
    Eigen::Vector3d gradient = Eigen::Vector3d::Zero();
};
ProjectedField coilFieldGradient(const Eigen::Vector3d& r, const Eigen::Vector3d& a,
                                 const CoilFieldCoefficients& coil);

// Column i: field of transmitter coil i at a point of the transmitter frame.
Eigen::Matrix3d fieldMatrix(const DipoleFieldModel& model, const Eigen::Vector3d& pointM);

// Predicted coupling (mixing applied, no bias or crosstalk) for a receiver at p turned by R.
CouplingMatrix predictCoupling(const DipoleFieldModel& model, const Eigen::Vector3d& positionM,
                               const Eigen::Matrix3d& rotation);

// Model minus `measuredCorrected` (bias and crosstalk already removed) in the stored layout,
// and, when `jacobian` is given, its derivative with respect to the seven pose values
// (quaternion columns taken through the normalisation, zero below a norm of 1e-9).
void couplingResidual(const DipoleFieldModel& model, const CouplingMatrix& measuredCorrected,
                      const CoilPose& pose, CouplingVector& residual, CouplingJacobian* jacobian);

// Sum of squared residuals of a pose.
double couplingCost(const DipoleFieldModel& model, const CouplingMatrix& measuredCorrected,
                    const CoilPose& pose);

// Measurement with the receiver row bias and the electrical crosstalk taken off.
CouplingMatrix correctMeasurement(const CouplingMatrix& measured, const Eigen::Vector3d& bias,
                                  const Eigen::Matrix3d& crosstalk);

// Inverse by cofactors; false (inverse untouched) for a singular, badly conditioned or
// non-finite matrix, so callers never carry an infinite inverse.
bool invertChecked(const Eigen::Matrix3d& matrix, Eigen::Matrix3d& inverse);

} // namespace tavelin_magsensor

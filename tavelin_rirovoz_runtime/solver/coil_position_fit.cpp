/*
 * Refits a receiver position while absorbing a magnetic disturbance modelled as (A x) u^T. Each
 * step solves jointly for the position and x with the direction u held fixed, then stores both as
 * the start for the next sample. What the coupling model alone leaves unexplained is collected in
 * a buffer; when that is full, estimateDisturbanceDirection yields a new u, which is blended in
 * slowly. configure must run before step, because it supplies the model, the correction terms and
 * the buffer capacity.
 */
#include "solver/coil_position_fit.h"

#include "api/calib_params.h"

#include <Eigen/Cholesky>
#include <Eigen/QR>

#include <algorithm>
#include <cmath>

namespace tavelin_magsensor {

namespace {

constexpr double kDifferenceStepM = 1e-5;
constexpr double kMinDirectionNorm = 1e-9;
constexpr double kMinDenominator = 1e-12;
constexpr int kDirectionRounds = 5;

// A unit vector with equal parts on the three transmitter axes, so no axis is ruled out before
// anything has been learned.
const Eigen::Vector3d kStartDirection = Eigen::Vector3d::Constant(0.5773502691896258);

// 9x3 design matrix whose rows for transmitter column j are v_j * A, so U x = vec((A x) v^T).
Eigen::Matrix<double, 9, 3> disturbanceDesign(const Eigen::Vector3d& v, const Eigen::Matrix3d& receiverMap)
{
    Eigen::Matrix<double, 9, 3> design;
    for (int j = 0; j < 3; ++j) {
        // For v = (1, 0, 0) only the first three rows are non-zero: the disturbance then touches
        // transmitter column 0 alone.
        design.block<3, 3>(3 * j, 0) = v(j) * receiverMap;
    }
    return design;
}

CouplingVector vec(const CouplingMatrix& m) { return Eigen::Map<const CouplingVector>(m.data()); }

} // namespace

Eigen::Vector3d estimateDisturbanceDirection(const std::vector<CouplingVector>& rows,
                                             const Eigen::Matrix3d& receiverMap)
{
    if (rows.empty()) {
        return Eigen::Vector3d::Zero();
    }
    Eigen::Vector3d v = kStartDirection;
    for (int round = 0; round < kDirectionRounds; ++round) {
        // The design depends on v but not on the row, so one factorisation per round serves every
        // row.
        const Eigen::ColPivHouseholderQR<Eigen::Matrix<double, 9, 3>> qr(disturbanceDesign(v, receiverMap));
        Eigen::Vector3d s = Eigen::Vector3d::Zero();
        double denominator = 0.0;
        for (const CouplingVector& row : rows) {
            const Eigen::Vector3d field = receiverMap * qr.solve(row);
            for (int j = 0; j < 3; ++j) {
                // With the fields held fixed, the least-squares v is the sum of row-times-field
                // products over the sum of squared fields; the next round holds this v and solves
                // the fields again.
                s(j) += row.segment<3>(3 * j).dot(field);
            }
            denominator += field.squaredNorm();
        }
        if (denominator < kMinDenominator) {
            return Eigen::Vector3d::Zero();
        }
        Eigen::Vector3d next = s / denominator;
        // Negating both v and x leaves their product unchanged. Fixing the sign of the first
        // component, (-0.6, 0, 0.8) becoming (0.6, 0, -0.8), keeps successive estimates from
        // cancelling when step blends them.
        if (next(0) < 0.0) {
            next = -next;
        }
        v = next / std::max(next.norm(), kMinDenominator);
    }
    return v;
}

CoilFit::CoilFit() : direction_(kStartDirection) {}

void CoilFit::configure(const CalibParams& calib, const CoilFitOptions& options)
{
    model_ = makeDipoleFieldModel(calib, kPositionFitTermRule);
    rowBias_ = calib.bias;
    crosstalk_ = calib.C_elec;
    options_ = options;
    anchorRadiusM_ = options.anchorRadiusMm / 1000.0;
    direction_ = kStartDirection;
    carried_.setZero();
    anchorM_.setZero();
    anchorValid_ = false;
    residualRows_.clear();
    // The floor of 1 keeps a zero or negative bufferRows from turning into a huge unsigned size.
    residualRows_.reserve(static_cast<std::size_t>(std::max<std::int32_t>(options.bufferRows, 1)));
}

CouplingMatrix CoilFit::predictCoupling(const Eigen::Vector3d& positionM, const Eigen::Matrix3d& rotation) const
{
    return tavelin_magsensor::predictCoupling(model_, positionM, rotation);
}

Eigen::Matrix<double, 9, 3> CoilFit::forwardDifference(const Eigen::Vector3d& positionM,
                                                       const Eigen::Matrix3d& rotation,
                                                       const CouplingMatrix& atPosition) const
{
    Eigen::Matrix<double, 9, 3> jacobian;
    for (int k = 0; k < 3; ++k) {
        const Eigen::Vector3d shifted = positionM + kDifferenceStepM * Eigen::Vector3d::Unit(k);
        // The caller passes the prediction at the unshifted point, so a derivative costs three
        // more predictions, not four.
        jacobian.col(k) = (vec(predictCoupling(shifted, rotation)) - vec(atPosition)) / kDifferenceStepM;
    }
    return jacobian;
}

Eigen::Matrix<double, 9, 3> CoilFit::couplingJacobian(const Eigen::Vector3d& positionM,
                                                      const Eigen::Matrix3d& rotation) const
{
    return forwardDifference(positionM, rotation, predictCoupling(positionM, rotation));
}

CoilFitStepResult CoilFit::step(const CouplingMatrix& measured, const Eigen::Vector3d& inputPositionM,
                                bool inputValid, const Eigen::Matrix3d& receiverRotation, double holdWeight)
{
    CoilFitStepResult result;
    result.positionM = inputPositionM;
    result.direction = direction_;
    // An unusable input is handed back with blend 0, and the anchor, carried disturbance and
    // buffer stay as they were.
    if (!inputValid || !receiverRotation.allFinite() || !inputPositionM.allFinite()) {
        return result;
    }
    const CouplingVector corrected = vec(correctMeasurement(measured, rowBias_, crosstalk_));
    const Eigen::Matrix3d receiverMap = model_.rxSensitivity * receiverRotation.transpose();
    const Eigen::Matrix<double, 9, 3> design = disturbanceDesign(direction_, receiverMap);

    if (!anchorValid_) {
        anchorM_ = inputPositionM;
        anchorValid_ = true;
    }
    Eigen::Vector3d prior;
    const double anchorDistanceM = (anchorM_ - inputPositionM).norm();
    // With the 50 mm default, an input 30 mm from the last fit keeps 0.98 of the carried
    // disturbance. At 60 mm the receiver counts as moved, so the anchor jumps to the input and the
    // disturbance starts from zero.
    if (anchorDistanceM <= anchorRadiusM_) {
        prior = options_.decay * carried_;
    } else {
        anchorM_ = inputPositionM;
        carried_.setZero();
        prior.setZero();
    }

    Eigen::Vector3d position = anchorM_;
    Eigen::Vector3d disturbance = prior;
    for (std::int32_t iteration = 0; iteration < options_.iterations; ++iteration) {
        const CouplingMatrix predicted = predictCoupling(position, receiverRotation);
        Eigen::Matrix<double, 9, 6> jacobian;
        jacobian.leftCols<3>() = forwardDifference(position, receiverRotation, predicted);
        jacobian.rightCols<3>() = design;
        const CouplingVector residual = corrected - vec(predicted) - design * disturbance;
        Eigen::Matrix<double, 6, 6> normal = jacobian.transpose() * jacobian;
        normal.diagonal().array() += options_.damping;
        // The prior weight acts on the disturbance half only. The matching gradient term below is
        // what pulls x toward its prior; the diagonal alone would merely shorten the steps.
        normal.diagonal().tail<3>().array() += options_.priorWeight;
        Eigen::Matrix<double, 6, 1> gradient = jacobian.transpose() * residual;
        gradient.tail<3>() -= options_.priorWeight * (disturbance - prior);
        const Eigen::Matrix<double, 6, 1> delta = normal.ldlt().solve(gradient);
        position += delta.head<3>();
        disturbance += delta.tail<3>();
    }
    // A fit that left the finite numbers behind restarts next sample and is not blended in.
    if (!position.allFinite() || !disturbance.allFinite()) {
        anchorValid_ = false;
        carried_.setZero();
        return result;
    }
    // The unblended fit is what carries over, so holdWeight does not influence the next sample's
    // start.
    anchorM_ = position;
    carried_ = disturbance;

    // The disturbance term is left out of this residual on purpose of the estimate: the
    // disturbance itself must remain in the row for its direction to be found.
    residualRows_.push_back(corrected - vec(predictCoupling(position, receiverRotation)));
    if (static_cast<std::int64_t>(residualRows_.size()) >= options_.bufferRows) {
        // Rows from earlier samples are read through the latest receiverMap. If that map is
        // invertible, A x can be any vector, so the receiver's turning in between does not change
        // the direction found.
        const Eigen::Vector3d estimate = estimateDisturbanceDirection(residualRows_, receiverMap);
        // Rejects the zero vector that stands for no decision, and also a NaN estimate.
        if (estimate.norm() > kMinDirectionNorm) {
            // From (1, 0, 0) and an estimate of (0, 1, 0), a blend of 0.2 gives (0.8, 0.2, 0),
            // normalised to about (0.97, 0.24, 0).
            direction_ = (1.0 - options_.directionBlend) * direction_ + options_.directionBlend * estimate;
            if (direction_.squaredNorm() > 0.0) {
                direction_.normalize();
            }
        }
        residualRows_.clear(); // capacity kept: the next rows need no allocation
    }

    // A holdWeight of 4 gives a blend of 0.75; 1 or less gives 0, which returns the input position
    // unchanged.
    const double blend = std::max(0.0, 1.0 - 1.0 / std::max(1.0, holdWeight));
    result.positionM = (1.0 - blend) * inputPositionM + blend * position;
    result.blend = blend;
    result.disturbance = (receiverMap * disturbance).norm();
    result.direction = direction_;
    return result;
}

} // namespace tavelin_magsensor

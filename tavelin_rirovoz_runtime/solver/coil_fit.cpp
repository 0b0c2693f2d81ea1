/*
 * Turns one coupling matrix into a pose by trying many starts and keeping the best. prepareCoilFit
 * corrects and normalises the measurement and derives a start distance and direction; candidate()
 * then yields start positions by index, and startPoseAt adds a closed-form attitude to each.
 * fitCoilPose refines every start with refinePoseLm under one field rule and ranks the results by
 * their cost under another, so the two kinds of cost must not be compared. A problem that is not
 * ready has no candidates, and the fit and seed functions then return their defaults or infinity.
 */
#include "solver/coil_fit.h"

#include "api/calib_params.h"
#include "attitude/output_pose.h"

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>
#include <Eigen/SVD>

#include <cmath>

namespace tavelin_magsensor {

namespace {

constexpr double kMinSignalPower = 1e-12;
constexpr double kMinRangeM = 0.01;
constexpr double kMaxRangeM = 2.0;
constexpr double kMinDirectionNorm = 1e-12;
constexpr double kGoldenRatio = 1.618033988749895;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kMidShellScale = 0.6;
constexpr double kInnerShellScale = 0.35;

// Quaternion of a rotation matrix, the square root taken on the largest of the trace and
// the three diagonal elements.
rot::Quat quatFromRotationLargestPivot(const Eigen::Matrix3d& r)
{
    // Taking the root on the largest of the four values keeps s at 2 or more for a proper
    // rotation, so the divisions stay well conditioned. A half turn about x, diag(1, -1, -1), has
    // trace -1 and picks pivot 0: s = 4 and q = (1, 0, 0, 0), scalar last. The trace branch would
    // divide by zero there.
    const double trace = r.trace();
    int pivot = -1;
    double largest = trace;
    for (int i = 0; i < 3; ++i) {
        if (r(i, i) > largest) {
            largest = r(i, i);
            pivot = i;
        }
    }
    if (pivot < 0) {
        const double s = 2.0 * std::sqrt(trace + 1.0);
        return {(r(2, 1) - r(1, 2)) / s, (r(0, 2) - r(2, 0)) / s, (r(1, 0) - r(0, 1)) / s, 0.25 * s};
    }
    const int i = pivot, j = (pivot + 1) % 3, k = (pivot + 2) % 3;
    const double s = 2.0 * std::sqrt(1.0 + r(i, i) - r(j, j) - r(k, k));
    rot::Quat q{};
    q[i] = 0.25 * s;
    q[j] = (r(j, i) + r(i, j)) / s;
    q[k] = (r(k, i) + r(i, k)) / s;
    q[3] = (r(k, j) - r(j, k)) / s;
    return q;
}

CoilPose startPoseAt(const DipoleFieldModel& fieldModel, const CouplingMatrix& normalised,
                     const Eigen::Vector3d& positionM)
{
    CoilPose pose;
    pose.positionM = positionM;
    pose.quat = closedFormAttitude(normalised, fieldMatrix(fieldModel, positionM));
    return pose;
}

} // namespace

bool passesCoilFitGate(const Eigen::Vector3d& outMm, const CoilFitSettings& settings)
{
    // The comparisons are strict and a NaN coordinate fails them. With the default settings (0, 0,
    // -100) passes, while (0, 0, 25) fails on both z and distance.
    const double distanceMm = outMm.norm();
    return outMm.z() < settings.maxZMm && outMm.x() > settings.minXMm &&
           distanceMm > settings.minDistanceMm && distanceMm < settings.maxDistanceMm;
}

CoilPoseRefinement refinePoseLm(const DipoleFieldModel& model, const CouplingMatrix& measuredCorrected,
                                const CoilPose& start, const LmSettings& settings)
{
    CoilPoseRefinement result;
    result.pose = start;
    CouplingVector residual;
    CouplingJacobian jacobian;
    // Evaluated before the iteration limit is looked at, so a caller that allows no iterations
    // still gets the cost of its start pose.
    couplingResidual(model, measuredCorrected, result.pose, residual, &jacobian);
    double cost = residual.squaredNorm();
    result.cost = cost;
    if (settings.maxIterations <= 0) {
        return result;
    }
    double damping = settings.initialDamping;
    for (std::int32_t iteration = 1; iteration <= settings.maxIterations; ++iteration) {
        result.iterations = iteration;
        Eigen::Matrix<double, 7, 7> normal = jacobian.transpose() * jacobian;
        for (int j = 0; j < 7; ++j) {
            // Seven values describe six degrees of freedom, so the normal matrix can be nearly
            // singular. Damping scales with each diagonal element, which suits the mix of metres
            // and quaternion units, and the 1e-12 floor still damps an element that is zero.
            normal(j, j) += damping * std::max(std::abs(normal(j, j)), 1e-12);
        }
        const Eigen::Matrix<double, 7, 1> gradient = -(jacobian.transpose() * residual);
        // Eigen's LDLT gives a zero component for a pivot not above the smallest normal double.
        const Eigen::Matrix<double, 7, 1> step = normal.ldlt().solve(gradient);
        if (!step.allFinite()) {
            break;
        }
        // Repeated rejections can also end here, because growing damping shrinks the step;
        // converged then means that no useful step is left, not that the cost is low.
        if (step.norm() < settings.stepTolerance) {
            result.converged = true;
            break;
        }
        CoilPose trial;
        trial.positionM = result.pose.positionM + step.head<3>();
        const rot::Quat& q = result.pose.quat;
        // The additive step leaves the unit sphere, so the quaternion is normalised before the
        // trial is costed and possibly kept.
        trial.quat = rot::normalized({q[0] + step(3), q[1] + step(4), q[2] + step(5), q[3] + step(6)});
        const double trialCost = couplingCost(model, measuredCorrected, trial);
        // Only a strict decrease is accepted, so the cost never rises, and a NaN trial cost
        // compares false and is rejected like a worse pose.
        if (trialCost < cost) {
            result.pose = trial;
            result.cost = trialCost;
            if (trialCost < settings.costTolerance) {
                result.converged = true;
                break;
            }
            damping = std::max(damping * settings.dampingDown, settings.dampingMin);
            cost = trialCost;
            // Residual and Jacobian are renewed only when the pose moves. After a rejection they
            // still belong to the current pose, and only the damping differs in the next try: from
            // 0.005 an accepted step gives 0.002 and a rejected one 0.025 under kFitLmSettings.
            couplingResidual(model, measuredCorrected, result.pose, residual, &jacobian);
        } else {
            damping = std::min(damping * settings.dampingUp, settings.dampingMax);
        }
    }
    return result;
}

rot::Quat closestRotation(const Eigen::Matrix3d& h)
{
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(h, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3d u = svd.matrixU();
    Eigen::Matrix3d rotation = u * svd.matrixV().transpose();
    // A negative determinant means a reflection. Singular values are sorted in decreasing order,
    // so flipping the last column of U gives up the least agreement with h.
    if (rotation.determinant() < 0.0) {
        u.col(2) = -u.col(2);
        rotation = u * svd.matrixV().transpose();
    }
    return rot::normalized(quatFromRotationLargestPivot(rotation));
}

rot::Quat closedFormAttitude(const CouplingMatrix& measuredNormalised, const Eigen::Matrix3d& fieldAtPoint)
{
    // If N = k R^T B with k > 0 and B invertible, then N B^T = k R^T (B B^T), a rotation times a
    // symmetric positive matrix. The closest rotation is then R^T, and the conjugate turns it into
    // R. The scale k drops out, so an error in signal strength alone does not tilt the start.
    return rot::normalized(rot::conjugate(closestRotation(measuredNormalised * fieldAtPoint.transpose())));
}

double startRangeM(double gainSquared, double signalPower, double rangeExponent)
{
    // With gainSquared 1, signalPower 6e6 and exponent 1/6, c is 1e-6 and the range 0.1 m. When c
    // is zero, negative or NaN the range stays 0 and the clamp returns 0.01 m.
    const double c = 6.0 * gainSquared / signalPower;
    double range = 0.0;
    if (c > 0.0) {
        if (std::abs(rangeExponent - 1.0) <= 1e-12) {
            range = c;
        } else if (std::abs(rangeExponent - 0.5) <= 1e-12) {
            range = std::sqrt(c);
        } else if (std::abs(rangeExponent - 0.25) <= 1e-12) {
            range = std::sqrt(std::sqrt(c));
        } else {
            range = std::exp2(rangeExponent * std::log2(c));
        }
    }
    return std::max(std::min(range, kMaxRangeM), kMinRangeM);
}

Eigen::Vector3d dominantDirection(const CouplingMatrix& measuredNormalised, const Eigen::Matrix3d& txMomentInverse)
{
    const Eigen::Matrix3d p = measuredNormalised * txMomentInverse;
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eigen(p.transpose() * p, Eigen::ComputeEigenvectors);
    int largest = 0;
    for (int i = 1; i < 3; ++i) {
        if (eigen.eigenvalues()(i) > eigen.eigenvalues()(largest)) {
            largest = i;
        }
    }
    const Eigen::Vector3d u = eigen.eigenvectors().col(largest);
    const double norm = u.norm();
    // Written as a negated >= so that a NaN norm also falls back to the x axis.
    if (!(norm >= kMinDirectionNorm)) {
        return Eigen::Vector3d::UnitX();
    }
    return u / norm;
}

// The default 18 directions give 56 candidates. Zero directions leave only the two principal
// starts, so candidate() never reaches its division by directionCount_ for a valid index.
int CoilFitProblem::candidateCount() const { return ready_ ? 3 * directionCount_ + 2 : 0; }

Eigen::Vector3d CoilFitProblem::candidate(int index) const
{
    if (index < 2) {
        // An eigenvector has no preferred sign, so both ends of the axis are tried.
        return (index == 0 ? startDistanceM_ : -startDistanceM_) * direction_;
    }
    // With 18 directions, index 20 gives shell 1 and j = 0: z = 0.944, phi = 0, rho = 0.329,
    // scaled by 0.6 of the start distance. Heights are evenly spaced, which gives each direction
    // an equal share of the sphere, and the golden-ratio turn of about 222.5 degrees keeps
    // neighbours from lining up.
    const int shell = (index - 2) / directionCount_;
    const int j = (index - 2) % directionCount_;
    const double z = 1.0 - 2.0 * (j + 0.5) / directionCount_;
    const double phi = j * kTwoPi / kGoldenRatio;
    const double rho = std::sqrt(std::max(0.0, 1.0 - z * z));
    const double scale = shell == 0 ? 1.0 : (shell == 1 ? kMidShellScale : kInnerShellScale);
    return scale * startDistanceM_ * Eigen::Vector3d(rho * std::cos(phi), rho * std::sin(phi), z);
}

CoilFitProblem prepareCoilFit(const CouplingMatrix& measured, const CalibParams& params,
                              const CoilFitSettings& settings)
{
    CoilFitProblem problem;
    problem.measuredCorrected_ = correctMeasurement(measured, params.bias, params.C_elec);
    problem.measuredNormalised_ = params.K_rx_inv * problem.measuredCorrected_;
    const double signalPower = problem.measuredNormalised_.squaredNorm();
    Eigen::Matrix3d txMomentInverse;
    // A NaN signal, an unusable receiver inverse or a singular transmitter matrix leave the
    // problem not ready rather than producing non-finite starts.
    if (!(signalPower >= kMinSignalPower) || !std::isfinite(signalPower) || settings.directionCount < 0 ||
        !invertChecked(params.M_tx, txMomentInverse)) {
        return problem;
    }
    const double meanExponent = params.n_exp.mean();
    problem.startDistanceM_ = startRangeM(params.K_rx.squaredNorm() / 3.0, signalPower, 1.0 / (2.0 * meanExponent));
    problem.direction_ = dominantDirection(problem.measuredNormalised_, txMomentInverse);
    problem.directionCount_ = settings.directionCount;
    problem.ready_ = true;
    return problem;
}

double coilPoseCost(const CoilFitProblem& problem, const CalibParams& params, const CoilPose& pose)
{
    // The measurement comes from the problem already corrected, so params supplies only the field
    // model here.
    return couplingCost(makeDipoleFieldModel(params, kCoilFieldRule), problem.measuredCorrected(), pose);
}

CoilPoseRefinement refineCoilPose(const CoilFitProblem& problem, const CalibParams& params,
                                  const CoilPose& startPose)
{
    return refinePoseLm(makeDipoleFieldModel(params, kFitTermRule), problem.measuredCorrected(), startPose,
                        kFitLmSettings);
}

CoilFitResult fitCoilPose(const CouplingMatrix& measured, const CalibParams& params,
                          const CoilFitSettings& settings)
{
    CoilFitResult result;
    const CoilFitProblem problem = prepareCoilFit(measured, params, settings);
    if (!problem.ready()) {
        return result;
    }
    const DipoleFieldModel fieldModel = makeDipoleFieldModel(params, kCoilFieldRule);
    const DipoleFieldModel fitModel = makeDipoleFieldModel(params, kFitTermRule);

    struct Choice {
        CoilPose pose;
        Eigen::Vector3d outMm = Eigen::Vector3d::Zero();
        double cost = std::numeric_limits<double>::infinity();
        bool found = false;
    };
    // Two winners are tracked: the cheapest pose inside the gate and the cheapest overall. A gated
    // pose of cost 0.05 is returned even when one outside the gate costs 0.01; the outside one is
    // used only if no pose passes, and inGate then stays false.
    Choice gated;
    Choice anywhere;
    const int count = problem.candidateCount();
    for (int index = 0; index < count; ++index) {
        const CoilPose start = startPoseAt(fieldModel, problem.measuredNormalised(), problem.candidate(index));
        CoilPose refined = refinePoseLm(fitModel, problem.measuredCorrected(), start, kFitLmSettings).pose;
        refined.quat = rot::normalized(refined.quat);
        // The refiner's own cost belongs to fitModel, so the pose is costed again under fieldModel
        // to rank all candidates on one scale.
        const double cost = couplingCost(fieldModel, problem.measuredCorrected(), refined);
        if (!std::isfinite(cost)) {
            continue;
        }
        const Eigen::Vector3d outMm = toOutputPosition(refined.positionM, params.T_pos_rigid);
        // On equal costs the earlier index wins, so the fixed candidate order is part of the
        // result.
        if (cost < anywhere.cost) {
            anywhere = {refined, outMm, cost, true};
        }
        if (cost < gated.cost && passesCoilFitGate(outMm, settings)) {
            gated = {refined, outMm, cost, true};
        }
    }
    // Set before the check for a winner, so a fit whose costs were all non-finite reports how many
    // starts it tried while valid stays false.
    result.candidateCount = count;
    const Choice& chosen = gated.found ? gated : anywhere;
    if (!chosen.found) {
        return result;
    }
    result.inGate = gated.found;
    result.positionM = chosen.pose.positionM;
    result.positionOutMm = chosen.outMm;
    result.quaternion = rot::normalized(chosen.pose.quat);
    result.rotation = rot::toMatrix(result.quaternion);
    // Costed again from the stored position and quaternion, so the reported cost belongs to
    // exactly the pose returned.
    result.cost = couplingCost(fieldModel, problem.measuredCorrected(), {result.positionM, result.quaternion});
    result.valid = true;
    return result;
}

double seedCost(const CouplingMatrix& measured, const CalibParams& params, const CoilFitSettings& settings)
{
    const CoilFitProblem problem = prepareCoilFit(measured, params, settings);
    double best = std::numeric_limits<double>::infinity();
    if (!problem.ready()) {
        return best;
    }
    const DipoleFieldModel fieldModel = makeDipoleFieldModel(params, kCoilFieldRule);
    for (int index = 0; index < problem.candidateCount(); ++index) {
        const CoilPose start = startPoseAt(fieldModel, problem.measuredNormalised(), problem.candidate(index));
        // The starts are costed as they stand, so this is much cheaper than a fit and says how
        // well the closed-form guesses alone explain the signal.
        const double cost = couplingCost(fieldModel, problem.measuredCorrected(), start);
        if (cost < best) {
            best = cost;
        }
    }
    return best;
}

double refinedSeedCost(const CouplingMatrix& measured, const CalibParams& params,
                       const CoilFitSettings& settings)
{
    const CoilFitProblem problem = prepareCoilFit(measured, params, settings);
    double best = std::numeric_limits<double>::infinity();
    if (!problem.ready() || problem.candidateCount() < 2) {
        return best;
    }
    const DipoleFieldModel fieldModel = makeDipoleFieldModel(params, kCoilFieldRule);
    const DipoleFieldModel fitModel = makeDipoleFieldModel(params, kFitTermRule);
    for (int index = 0; index < 2; ++index) {
        const CoilPose start = startPoseAt(fieldModel, problem.measuredNormalised(), problem.candidate(index));
        // This cost is taken under fitModel, unlike the one in seedCost, so the two results are
        // not on the same scale.
        const double cost = refinePoseLm(fitModel, problem.measuredCorrected(), start, kFitLmSettings).cost;
        if (cost < best) {
            best = cost;
        }
    }
    return best;
}

} // namespace tavelin_magsensor

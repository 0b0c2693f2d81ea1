/*
 * Turns one 3x3 coupling measurement per call into a filtered position and an attitude. A solve
 * corrects and normalises the sample, gates it on signal power, gets a pose by refining the
 * previous one or by acquiring afresh, and passes the position through the filter. The pose and
 * the filter are separate state: the pose, in metres, starts the next refinement, while the
 * filter, in millimetres, supplies the returned position and the reference for mirror and jump
 * checks. The returned quaternion is not filtered. A solve yields a pose only after a successful
 * init.
 */
#include "solver/coil_solver.h"

#include "attitude/output_pose.h"

#include <cmath>

namespace tavelin_magsensor {

namespace {

// Compared with a squared norm, so it stands for a matrix norm of 1e-6.
constexpr double kMinSignalPower = 1e-12;
constexpr double kProcessNoise = 8.0;
constexpr double kMeasurementNoise = 5.0;
constexpr double kInitialCovariance = 100.0;
// Tracking accepts a refinement below max(5 % of the signal power, 20) that moved < 0.15 m.
constexpr double kTrackCostShare = 0.05;
constexpr double kTrackCostFloor = 20.0;
constexpr double kTrackMaxStepM = 0.15;
constexpr double kAcquireCostShare = 0.15;
constexpr double kAcquireCostFloor = 40.0;
// The first two misses in a row answer without a pose; the third goes on to acquisition within the
// same call.
constexpr std::int32_t kMissesBeforeReacquire = 2;
constexpr double kMirrorMinDistanceM = 0.06;
constexpr double kJumpMm = 100.0;
constexpr std::int32_t kJumpsBeforeReseed = 3;
constexpr double kMaxAdmissibleZMm = 20.0;

bool isFinitePose(const Eigen::Vector3d& positionM, const rot::Quat& quat)
{
    return positionM.allFinite() && rot::isFinite(quat);
}

} // namespace

// The two noise matrices are fixed amounts per step, not scaled by dtS, so a different sample rate
// changes how strongly the filter smooths over a second.
void CoilTrackFilter::configure(double dtS)
{
    F.setIdentity();
    F(0, 3) = F(1, 4) = F(2, 5) = dtS;
    H.setZero();
    H(0, 0) = H(1, 1) = H(2, 2) = 1.0;
    Q = kProcessNoise * Eigen::Matrix<double, 6, 6>::Identity();
    R = kMeasurementNoise * Eigen::Matrix3d::Identity();
    reset();
}

void CoilTrackFilter::reset()
{
    x.setZero();
    P = kInitialCovariance * Eigen::Matrix<double, 6, 6>::Identity();
    initialised = false;
}

void CoilTrackFilter::predict()
{
    x = F * x;
    P = F * P * F.transpose() + Q;
}

// The gain weighs predicted covariance against R. In the first step at 100 Hz the position
// variance is 100 + 0.01 + 8 = 108.01, so the gain is 108.01 / 113.01, about 0.96. Expects
// predict() to have run for the same sample.
void CoilTrackFilter::update(const Eigen::Vector3d& measuredMm)
{
    const Eigen::Vector3d innovation = measuredMm - H * x;
    const Eigen::Matrix3d s = H * P * H.transpose() + R;
    Eigen::Matrix3d sInverse;
    if (!invertChecked(s, sInverse)) {
        return;
    }
    const Eigen::Matrix<double, 6, 3> gain = P * H.transpose() * sInverse;
    x += gain * innovation;
    P = (Eigen::Matrix<double, 6, 6>::Identity() - gain * H) * P;
}

void CoilSolver::init(const CalibParams& params, double sampleRateHz)
{
    params_ = params;
    model_ = makeDipoleFieldModel(params, kTrackTermRule);
    rxBias_ = params.bias;
    crosstalk_ = params.C_elec;
    rxSensitivityInverse_ = params.K_rx_inv;
    tPosRigid_ = params.T_pos_rigid;
    gainRms_ = params.K_avg;
    meanExponent_ = params.n_exp.mean();
    // Field strength falls as r^-n and its power as r^-2n, so going from power back to range takes
    // the exponent 1 / (2n): 1/6 for n = 3. A zero mean makes this infinite, which the finite
    // check below turns into not ready.
    rangeExponent_ = 1.0 / (2.0 * meanExponent_);

    trackFilter_.configure(1.0 / sampleRateHz);
    pose_ = CoilPose{};
    poseCost_ = std::numeric_limits<double>::infinity();
    hasPose_ = false;
    seedPositionM_.setZero();
    seedValid_ = false;
    missCount_ = 0;
    jumpCount_ = 0;

    // A singular transmitter or receiver matrix, or any unusable model value, would only
    // produce non-finite guesses: such a solver stays not ready.
    Eigen::Matrix3d unusedInverse;
    const bool modelFinite =
        params.M_tx.allFinite() && params.n_exp.allFinite() && params.c_x.allFinite() &&
        params.c_y.allFinite() && params.c_z.allFinite() && params.d_ry.allFinite() &&
        params.d_rz.allFinite() && params.bias.allFinite() && params.C_elec.allFinite() &&
        params.K_rx_inv.allFinite() && params.K_rx_aux.allFinite() && params.Q_quad[0].allFinite() &&
        params.Q_quad[1].allFinite() && params.Q_quad[2].allFinite() &&
        Eigen::Map<const Eigen::Matrix<double, 21, 1>>(params.O3.data()).allFinite() &&
        params.T_pos_rigid.allFinite() && std::isfinite(params.K_avg) && std::isfinite(rangeExponent_);
    // Short-circuit order matters: the transmitter inverse is computed only from a finite model.
    // The receiver matrix is inverted just to prove it can be; the solver works with the supplied
    // K_rx_inv.
    ready_ = modelFinite && invertChecked(params.M_tx, mTxInverse_) && invertChecked(params.K_rx, unusedInverse) &&
             std::isfinite(sampleRateHz) && sampleRateHz > 0.0;
}

// A null seed also cancels an earlier seed that was not used yet. The old pose and cost values
// stay readable, but hasPose_ marks the pose as not to be tracked from.
void CoilSolver::resetTrack(const Eigen::Vector3d* seedM)
{
    trackFilter_.reset();
    missCount_ = 0;
    jumpCount_ = 0;
    hasPose_ = false;
    seedValid_ = seedM != nullptr;
    if (seedM != nullptr) {
        seedPositionM_ = *seedM;
    }
}

Eigen::Matrix3d CoilSolver::coilFieldMatrix(const Eigen::Vector3d& pointM) const
{
    return fieldMatrix(model_, pointM);
}

void CoilSolver::poseResidual(const CouplingMatrix& measuredCorrected, const CoilPose& pose,
                              CouplingVector& residual, CouplingJacobian* jacobian) const
{
    couplingResidual(model_, measuredCorrected, pose, residual, jacobian);
}

bool CoilSolver::isAdmissible(const Eigen::Vector3d& positionM) const
{
    // Only the z row of the rigid transform is needed. Its translation is in mm, hence the factor
    // 1000. With an identity transform, a point at z = 0.03 m gives 30 mm and fails, while its
    // mirror at -30 mm passes.
    const double zMm = tPosRigid_.block<1, 3>(2, 0).dot(1000.0 * positionM) + tPosRigid_(2, 3);
    return std::isfinite(zMm) && zMm < kMaxAdmissibleZMm;
}

CoilSolveResult CoilSolver::solve(const CouplingMatrix& measured)
{
    CoilSolveResult result;
    if (!ready_) {
        result.status = CoilSolveStatus::NotReady;
        return result;
    }
    if (!measured.allFinite()) {
        result.status = CoilSolveStatus::NotFinite;
        return result;
    }
    const CouplingMatrix corrected = correctMeasurement(measured, rxBias_, crosstalk_);
    const CouplingMatrix normalised = rxSensitivityInverse_ * corrected;
    result.measuredCorrected = corrected;
    result.measuredNormalised = normalised;

    // A seed carries only a position; the attitude comes from this sample in closed form. The
    // result then goes through the tracking branch, so the refinement must end within 0.15 m of
    // the seed. The seed is used once.
    if (seedValid_ && !hasPose_) {
        pose_.positionM = seedPositionM_;
        pose_.quat = closedFormAttitude(normalised, coilFieldMatrix(seedPositionM_));
        hasPose_ = true;
        seedValid_ = false;
    }

    const double signalPower = normalised.squaredNorm();
    result.signalPower = signalPower;
    // The negated comparison also catches NaN, and the second test catches finite entries whose
    // squares overflow.
    if (!(signalPower >= kMinSignalPower) || !std::isfinite(signalPower)) {
        result.status = CoilSolveStatus::NoSignal;
        return result;
    }
    const double rangeM = startRangeM(gainRms_ * gainRms_, signalPower, rangeExponent_);

    Eigen::Vector3d positionM;
    rot::Quat quat;
    result.trackOk = trackOrAcquire(corrected, rangeM, normalised, positionM, quat);
    // A sample without a pose leaves the filter untouched: neither prediction nor update runs for
    // it.
    if (!result.trackOk) {
        result.status = CoilSolveStatus::NoPose;
        return result;
    }
    result.cost = poseCost_;

    // May replace positionM and pose_ by their mirror images. The result takes the filter's
    // position, not this argument.
    filterPosition(positionM, quat);
    result.positionM = trackFilter_.positionMm() / 1000.0;
    if (!result.positionM.allFinite()) {
        result.status = CoilSolveStatus::NoPose;
        return result;
    }
    result.quaternion = quat;
    result.rollPitchYawDeg = rot::eulerDegDirect(quat);
    result.ok = true;
    result.status = CoilSolveStatus::Solved;
    return result;
}

void CoilSolver::filterPosition(Eigen::Vector3d& positionM, const rot::Quat& quat)
{
    Eigen::Vector3d measuredMm = 1000.0 * positionM;
    // The first position enters the state directly. With zero velocity the prediction keeps it and
    // the innovation is zero, so the first output equals the measurement.
    if (!trackFilter_.initialised) {
        trackFilter_.x.head<3>() = measuredMm;
        trackFilter_.initialised = true;
    } else {
        const Eigen::Vector3d filteredM = trackFilter_.positionMm() / 1000.0;
        const double direct = (positionM - filteredM).norm();
        const double mirrored = (-positionM - filteredM).norm();
        // A centred dipole field is the same at p and -p, so a refinement can land on the wrong
        // side. With the track at z = -0.20 m and a result at 0.19 m, direct is 0.39 and mirrored
        // 0.01, so the sign flips if the gate allows it. The 0.06 m minimum prevents flips near
        // the origin, where both candidates lie close to the track.
        if (direct > mirrored && direct > kMirrorMinDistanceM && isAdmissible(-positionM)) {
            positionM = -positionM;
            measuredMm = 1000.0 * positionM;
            // Written back so that the next refinement starts on the corrected side.
            pose_ = {positionM, quat};
            hasPose_ = true;
        }
        if ((measuredMm - trackFilter_.positionMm()).norm() > kJumpMm) {
            // The count before the increment is tested: jumps one to three only predict, the
            // fourth reseeds. A sample within 100 mm of the track sets the count back to zero.
            const std::int32_t jumpsBefore = jumpCount_++;
            if (jumpsBefore < kJumpsBeforeReseed) {
                // Not trusted yet: the output follows the prediction alone.
                trackFilter_.predict();
                return;
            }
            // Only the position and its covariance block restart; velocity and the cross terms
            // carry over into the prediction below.
            trackFilter_.x.head<3>() = measuredMm;
            trackFilter_.P.topLeftCorner<3, 3>() = kInitialCovariance * Eigen::Matrix3d::Identity();
        }
    }
    jumpCount_ = 0;
    trackFilter_.predict();
    trackFilter_.update(measuredMm);
}

bool CoilSolver::trackOrAcquire(const CouplingMatrix& measuredCorrected, double startRangeM,
                                const CouplingMatrix& measuredNormalised, Eigen::Vector3d& positionM,
                                rot::Quat& quat)
{
    const double signalPower = measuredNormalised.squaredNorm();
    positionM.setZero();
    quat = rot::kIdentity;

    if (hasPose_) {
        const CoilPoseRefinement refined = refinePoseLm(model_, measuredCorrected, pose_, kTrackLmSettings);
        const double moveM = (refined.pose.positionM - pose_.positionM).norm();
        // The share rules above a signal power of 400: 1000 gives a limit of 50, while 100 would
        // give 5 and is raised to 20.
        const double costLimit = std::max(kTrackCostShare * signalPower, kTrackCostFloor);
        if (refined.cost < costLimit && moveM < kTrackMaxStepM && isFinitePose(refined.pose.positionM, refined.pose.quat)) {
            rot::Quat q = rot::normalized(refined.pose.quat);
            // q and -q are the same rotation; keeping the sign of the previous pose stops the
            // reported quaternion from flipping between samples.
            if (rot::dot(q, pose_.quat) < 0.0) {
                q = {-q[0], -q[1], -q[2], -q[3]};
            }
            positionM = refined.pose.positionM;
            quat = q;
            pose_ = {positionM, quat};
            poseCost_ = refined.cost;
            missCount_ = 0;
            return true;
        }
        // pose_ is not changed by a miss, so the next sample again refines from the last accepted
        // pose.
        const std::int32_t missesBefore = missCount_++;
        if (missesBefore < kMissesBeforeReacquire) {
            return false;
        }
        hasPose_ = false;
    }

    if (!acquisitionEnabled_) {
        return false;
    }
    const CoilPose guess = initialGuess(measuredCorrected, measuredNormalised, startRangeM);
    const CoilPoseRefinement a = refinePoseLm(model_, measuredCorrected, guess, kAcquireLmSettings);
    // The mirrored start keeps the same attitude, so both halves of the p / -p ambiguity are
    // refined and the output gate, then the cost, picks one.
    const CoilPoseRefinement b =
        refinePoseLm(model_, measuredCorrected, {-guess.positionM, guess.quat}, kAcquireLmSettings);
    const bool aAdmissible = isAdmissible(a.pose.positionM);
    const bool bAdmissible = isAdmissible(b.pose.positionM);
    const CoilPoseRefinement* chosen = nullptr;
    if (aAdmissible && bAdmissible) {
        chosen = b.cost < a.cost ? &b : &a;
    } else if (aAdmissible) {
        chosen = &a;
    } else if (bAdmissible) {
        chosen = &b;
    } else {
        return false;
    }
    // A non-finite cost never passes.
    if (!(chosen->cost <= std::max(kAcquireCostShare * signalPower, kAcquireCostFloor)) ||
        !isFinitePose(chosen->pose.positionM, chosen->pose.quat)) {
        return false;
    }
    positionM = chosen->pose.positionM;
    quat = rot::normalized(chosen->pose.quat);
    pose_ = {positionM, quat};
    poseCost_ = chosen->cost;
    hasPose_ = true;
    missCount_ = 0;
    return true;
}

CoilPose CoilSolver::initialGuess(const CouplingMatrix& measuredCorrected, const CouplingMatrix& measuredNormalised,
                                  double startRangeM) const
{
    // The direction is known only up to its sign, so both ends of the line are scored below.
    const Eigen::Vector3d direction = dominantDirection(measuredNormalised, mTxInverse_);
    CoilPose bestAdmissible;
    CoilPose bestOverall;
    double bestAdmissibleCost = std::numeric_limits<double>::infinity();
    double bestOverallCost = std::numeric_limits<double>::infinity();
    bool foundAdmissible = false;
    bool foundOverall = false;
    for (const double sign : {1.0, -1.0}) {
        CoilPose candidate;
        candidate.positionM = sign * startRangeM * direction;
        const Eigen::Matrix3d field = coilFieldMatrix(candidate.positionM);
        candidate.quat = closedFormAttitude(measuredNormalised, field);
        const Eigen::Matrix3d rotation = rot::toMatrix(candidate.quat);
        // Simplified model: all three receiver axes sit at one point and the K_rx_aux mixing is
        // left out. The transposed rotation brings the field into the receiver frame before the
        // sensitivities apply.
        const double cost = (measuredCorrected - params_.K_rx * rotation.transpose() * field).squaredNorm();
        if (!foundOverall || cost < bestOverallCost) {
            bestOverall = candidate;
            bestOverallCost = cost;
            foundOverall = true;
        }
        if (isAdmissible(candidate.positionM) && (!foundAdmissible || cost < bestAdmissibleCost)) {
            bestAdmissible = candidate;
            bestAdmissibleCost = cost;
            foundAdmissible = true;
        }
    }
    // With neither side admissible the cheaper one is still returned, because refinement can move
    // it; the caller checks the gate again afterwards.
    return foundAdmissible ? bestAdmissible : bestOverall;
}

} // namespace tavelin_magsensor

/*
 * Fuses magnetic pose solutions with gyro and accelerometer readings in a Kalman filter over nine
 * errors: three of orientation, three of receiver gyro bias and three of transmitter gyro bias.
 * reset() loads the settings and the values derived from them, which step() relies on. Each step()
 * judges stillness, propagates the rotation, asks the interference gate, moves the up direction,
 * then applies magnetic, zero-rate and gravity corrections before holding or releasing the pose.
 * Position is not a filter state: it is taken from the magnetic solution or held. The corrections
 * share rotation, biases and covariance through applyMeasurement(), so their order matters.
 */
#include "solver/fusion_filter.h"

#include "attitude/stillness.h"
#include "solver/rotation_ops.h"

#include <Eigen/Cholesky>

#include <algorithm>
#include <cmath>

namespace tavelin_magsensor {

namespace {

// Counted in samples, not time: at 100 Hz the window spans 0.1 s, at 50 Hz 0.2 s.
constexpr int kStillWindow = 10;
// Serves as a divisor floor in different units: seconds for periods and time constants, but hertz
// for the sample rate in reset(). Changing it affects all of these.
constexpr double kMinDtS = 0.001;
constexpr double kMinNorm = 1e-9;
constexpr double kMinAccNorm = 1e-6;
constexpr double kMaxMisalignment = 0.08715574274765817; // sin 5 deg
constexpr double kDiscrepancySmoothingTimeS = 2.0;
// Marks the smoothed discrepancy as not started: while the deviation is at or above this value,
// the next magnetic measurement seeds the averages instead of blending into them.
constexpr double kNoDeviationYetDeg = 99.0;
constexpr double kMinVarianceDivisor = 1e-9;
constexpr double kMaxElapsedS = 0.25; // a longer gap counts as this long

double sq(double v) { return v * v; }

Eigen::Vector3d normalisedOr(const Eigen::Vector3d& v, const Eigen::Vector3d& fallback)
{
    // A NaN norm fails the comparison and so also yields the fallback. Callers that pass the
    // vector itself as fallback get a near-zero vector back unscaled.
    const double n = v.norm();
    return n > kMinNorm ? Eigen::Vector3d(v / n) : fallback;
}

// A reading with a non-finite value carries no information: it counts as zero, which is
// neither still nor turning and skips the gravity updates.
ImuReading usable(const ImuReading& r)
{
    // One bad component discards the whole reading: a NaN on a single gyro axis also drops the
    // accelerometer values.
    return (r.accG.allFinite() && r.gyroDps.allFinite()) ? r : ImuReading{};
}

// max(|a - g| / deviation, rate / rate limit) and, once both windows are full, the window
// variances against their limits.
double motionScore(double accMps2, double rateRadS, const RollingStats& accWindow, const RollingStats& rateWindow,
                   double gravityMps2)
{
    const StillnessThresholds t;
    // Each term is a fraction of its limit, so 1 is the boundary: a deviation of 0.2 against a
    // limit of 0.4 scores 0.5. The largest term wins, and the floor on the variance limits keeps a
    // zero limit from dividing by zero.
    double score = std::max(std::abs(accMps2 - gravityMps2) / t.accDevMax, rateRadS / t.gyroMax);
    if (accWindow.isFull() && rateWindow.isFull()) {
        score = std::max({score, accWindow.variance() / std::max<double>(t.accVarMax, kMinVarianceDivisor),
                          rateWindow.variance() / std::max<double>(t.gyroVarMax, kMinVarianceDivisor)});
    }
    return score;
}

} // namespace

FusionFilter::FusionFilter()
{
    for (RollingStats* window : {&rxAccWindow_, &rxRateWindow_, &txAccWindow_, &txRateWindow_}) {
        window->init(kStillWindow);
    }
}

void FusionFilter::reset(const FusionSettings& settings)
{
    // The assignment below wipes every member, the gate included, and the constructor sets the
    // windows up again. The gate's enables are chosen outside the settings, so they are carried
    // across by hand.
    const GateEnables enables = gate_.enables;
    *this = FusionFilter();
    gate_.enables = enables;

    settings_ = settings;
    rxAxesT_ = settings.rxAxes.transpose();
    upConfigured_ = normalisedOr(settings.upDirection, Eigen::Vector3d::UnitZ());
    // A rate of 100 Hz gives 0.01 s; a rate of 0 is raised to 0.001 and gives 1000 s instead of a
    // division by zero.
    dtS_ = 1.0 / std::max(kMinDtS, settings.sampleRateHz);
    rxGyroBias_ = settings.rxGyroOffsetRadS;
    txGyroBias_ = settings.txGyroOffsetRadS;
    Eigen::Matrix<double, 9, 1> diagonal;
    diagonal << Eigen::Vector3d::Constant(sq(settings.initialOrientationSigmaDeg * rot::kDegToRad)),
        Eigen::Vector3d::Constant(sq(settings.initialRxBiasSigmaDps * rot::kDegToRad)),
        Eigen::Vector3d::Constant(sq(settings.initialTxBiasSigmaDps * rot::kDegToRad));
    covariance_ = diagonal.asDiagonal();
    up_ = learnedUp_ = upConfigured_;
}

void FusionFilter::applyMeasurement(const Eigen::Vector3d& residual, const MeasurementJacobian& jacobian,
                                    const Eigen::Matrix3d& noise)
{
    const Eigen::Matrix<double, 9, 3> pht = covariance_ * jacobian.transpose();
    const Eigen::Matrix3d innovation = jacobian * pht + noise;
    const Eigen::LDLT<Eigen::Matrix3d> ldlt(innovation);
    // An innovation matrix that cannot be solved reliably skips the update and leaves rotation,
    // biases and covariance as they were.
    if (ldlt.info() != Eigen::Success || !ldlt.isPositive() || !innovation.allFinite()) {
        return;
    }
    // The gain is P H^T S^-1. As S is symmetric, solving against the transpose and transposing
    // back gives it without forming an inverse.
    const Eigen::Matrix<double, 9, 3> gain = ldlt.solve(pht.transpose()).transpose();
    const Eigen::Matrix<double, 9, 1> correction = gain * residual;
    rotation_ = projectToRotation(rotation_ * rotationExp(correction.head<3>()));
    rxGyroBias_ += correction.segment<3>(3);
    txGyroBias_ += correction.tail<3>();
    const Covariance9 iKh = Covariance9::Identity() - gain * jacobian;
    // The Joseph form is longer than (I - K H) P but keeps the covariance symmetric and
    // non-negative under rounding.
    covariance_ = iKh * covariance_ * iKh.transpose() + gain * noise * gain.transpose();
}

void FusionFilter::flipHemisphere()
{
    positionM_ = -positionM_;
    // The previous output must change sign too, otherwise the next hold would put the position
    // back on the old side and the innovation would be measured across the origin.
    previousOutputM_ = -previousOutputM_;
    gate_.flipHemisphere();
}

void FusionFilter::resetPosition(const Eigen::Vector3d& positionM)
{
    if (!positionM.allFinite()) {
        return;
    }
    positionM_ = previousOutputM_ = positionM;
    gate_.moveReference(positionM);
}

void FusionFilter::propagate(const Rates& rates, bool txFed)
{
    // The relative rate is in the receiver's filter axes, hence the product on the right. The
    // transition blocks below follow from it: receiver bias is subtracted from the rate (-dt),
    // transmitter bias enters with the opposite sign, turned by R^T. These blocks build the
    // correlation through which orientation corrections reach the receiver bias, which has no
    // direct measurement.
    rotation_ = projectToRotation(rotation_ * rotationExp(rates.rel * dtS_));
    Covariance9 f = Covariance9::Identity();
    f.topLeftCorner<3, 3>() -= skew(rates.rel * dtS_);
    f.block<3, 3>(0, 3) = -dtS_ * Eigen::Matrix3d::Identity();
    if (txFed) {
        f.block<3, 3>(0, 6) = dtS_ * rotation_.transpose();
    }
    const double sigmaTheta = (rates.rx.norm() + rates.tx.norm()) * settings_.gyroNoisePerRate +
                              settings_.gyroNoiseDps * rot::kDegToRad;
    Eigen::Matrix<double, 9, 1> q;
    q << Eigen::Vector3d::Constant(sq(sigmaTheta) * dtS_),
        Eigen::Vector3d::Constant(sq(settings_.rxBiasWalkDps * rot::kDegToRad) * dtS_),
        Eigen::Vector3d::Constant(txFed ? sq(settings_.txBiasWalkDps * rot::kDegToRad) * dtS_ : 0.0);
    covariance_ = f * covariance_ * f.transpose();
    covariance_.diagonal() += q;
}

std::int32_t FusionFilter::maxElapsedSamples() const
{
    // At 100 Hz this allows about 25 samples. At 2 Hz the quotient 0.5 floors to 0, and the clamp
    // raises it to 1 so that a step still advances.
    const double samples = std::floor(kMaxElapsedS / dtS_);
    return static_cast<std::int32_t>(std::clamp(samples, 1.0, static_cast<double>(InterferenceGate::kMaxElapsedSamples)));
}

void FusionFilter::magneticUpdate(const MagMeasurement& m, bool disturbed, std::int32_t elapsed)
{
    const Eigen::Matrix3d measured = projectToRotation(settings_.coilToFilter * rot::toMatrix(m.orientation));
    // With e = R^T M, R times e gives the measured rotation M, so the logarithm of e is exactly
    // the right-hand correction applyMeasurement() applies. That is why the Jacobian is the
    // identity in the orientation columns.
    const Eigen::Matrix3d e = rotation_.transpose() * measured;
    const double discrepancyDeg = rotationAngle(e) * rot::kRadToDeg;
    lastDiscrepancyDeg_ = discrepancyDeg;
    if (discrepancyDeviationDeg_ >= kNoDeviationYetDeg) {
        smoothedDiscrepancyDeg_ = discrepancyDeg;
        // Seeding at the limit itself means the strict comparison below cannot report convergence
        // on this first measurement.
        discrepancyDeviationDeg_ = settings_.convergedDeviationDeg;
    } else {
        const double alpha = (elapsed * dtS_) / kDiscrepancySmoothingTimeS;
        smoothedDiscrepancyDeg_ = (1.0 - alpha) * smoothedDiscrepancyDeg_ + alpha * discrepancyDeg;
        // The deviation is taken from the mean just updated. With alpha 0.125, a mean of 2 and a
        // discrepancy of 4, the mean becomes 2.25 and the deviation gains 0.125 * 1.75.
        discrepancyDeviationDeg_ =
            (1.0 - alpha) * discrepancyDeviationDeg_ + alpha * std::abs(discrepancyDeg - smoothedDiscrepancyDeg_);
    }
    const Eigen::Vector3d residual = rotationLog(e);
    const Eigen::Vector3d heading = normalisedOr(rotation_.transpose() * up_, rotation_.transpose() * up_);
    headingFactor_ = disturbed ? settings_.disturbedHeadingFactor : 1.0;
    // The variance is multiplied by the factor only along the up axis: a factor of 100 makes the
    // heading sigma ten times larger, while tilt keeps its normal weight.
    const Eigen::Matrix3d noise = sq(settings_.magOrientationNoiseDeg * rot::kDegToRad) *
                                  (Eigen::Matrix3d::Identity() + (headingFactor_ - 1.0) * heading * heading.transpose());

    // The rejection count is in samples, skipped ones included, so that forced acceptance
    // comes after the same time however many samples a step covers.
    bool accepted = true;
    if (disturbed) {
        // With a forced time of 1 s and a 0.01 s period this is 100 samples. A disturbed
        // measurement is then let through once 100 have been rejected, or sooner if the count
        // limit would be passed, and the count starts again.
        const double forcedCount = std::round(settings_.forcedAcceptTimeS / std::max(kMinDtS, dtS_));
        if (rejectedCount_ >= forcedCount || rejectedCount_ + static_cast<double>(elapsed) > settings_.rejectCountLimit) {
            rejectedCount_ = 0;
        } else {
            rejectedCount_ += elapsed;
            accepted = false;
        }
    } else {
        rejectedCount_ = 0;
    }

    if (accepted && m.residualRatio >= 0.0 && m.residualRatio < settings_.goodResidual / 2.0) {
        MeasurementJacobian h = MeasurementJacobian::Zero();
        h.leftCols<3>().setIdentity();
        applyMeasurement(residual, h, noise);
        converged_ = discrepancyDeviationDeg_ < settings_.convergedDeviationDeg &&
                     discrepancyDeg < settings_.convergedAngleDeg;
    } else {
        converged_ = false;
    }
    missedCount_ = 0;
    lastMeasured_ = measured;
}

void FusionFilter::gravityUpdates(const Eigen::Vector3d& rxAccG, const ImuReading* tx, bool rxStill, bool txStill,
                                  double elapsedS)
{
    const double alpha = elapsedS / std::max(kMinDtS, settings_.adaptTimeS);
    const double rxNorm = rxAccG.norm();
    if (rxStill && tx != nullptr && rxNorm > kMinAccNorm && tx->accG.norm() > kMinAccNorm && txStill) {
        const Eigen::Vector3d gRx = rxAxesT_ * (rxAccG / rxNorm);
        const Eigen::Vector3d gTx = settings_.txAxes * tx->accG.normalized();
        if (converged_) {
            // Learned against the magnetic rotation, not the filter's own, which these same
            // gravity updates pull on. converged_ is true only if this step's measurement was
            // accepted, so lastMeasured_ is current here.
            misalignment_ = (1.0 - alpha) * misalignment_ + alpha * (gTx - lastMeasured_ * gRx);
            if (misalignment_.norm() > kMaxMisalignment) {
                misalignment_ *= kMaxMisalignment / misalignment_.norm();
            }
        }
        MeasurementJacobian h = MeasurementJacobian::Zero();
        // Turning R by a small d on the right changes R g by -R skew(g) d, which gives this
        // Jacobian.
        h.leftCols<3>() = -rotation_ * skew(gRx);
        applyMeasurement(gTx - rotation_ * gRx - misalignment_, h,
                         sq(settings_.pairGravityNoiseDeg * rot::kDegToRad) * Eigen::Matrix3d::Identity());
    } else if (rxNorm > kMinAccNorm && rxStill) {
        const Eigen::Vector3d gRx = rxAxesT_ * (rxAccG / rxNorm);
        if (tx == nullptr && converged_) {
            // Learned only without a transmitter reading. up_ was already copied from learnedUp_
            // earlier in the step, so the change takes effect in the next one.
            learnedUp_ = normalisedOr(learnedUp_ + alpha * (lastMeasured_ * gRx - learnedUp_), learnedUp_);
        }
        const Eigen::Vector3d upInRx = rotation_.transpose() * up_;
        MeasurementJacobian h = MeasurementJacobian::Zero();
        h.leftCols<3>() = skew(upInRx);
        applyMeasurement(gRx - upInRx, h, sq(settings_.rxGravityNoiseDeg * rot::kDegToRad) * Eigen::Matrix3d::Identity());
    }
}

void FusionFilter::holdOrFollow(const MagMeasurement& m, bool holdPosition, bool holdOrientation)
{
    if (m.valid) {
        positionInnovationMm_ = (m.positionM - previousOutputM_).norm() * 1000.0;
        if (holdPosition) {
            // previousOutputM_ stays untouched during a hold, so the position cannot creep and the
            // innovation keeps measuring the distance from the held point.
            positionM_ = previousOutputM_;
            holdWeight_ = settings_.holdWeight;
        } else {
            holdWeight_ = 1.0;
            positionM_ = previousOutputM_ = m.positionM;
        }
    } else {
        positionM_ = previousOutputM_;
    }
    if (holdOrientation) {
        // Throws away this step's rotation changes, while the bias and covariance updates made on
        // the way are kept.
        rotation_ = heldRotation_;
    } else {
        heldRotation_ = rotation_;
    }
}

void FusionFilter::writePose(FusionOutput& out) const
{
    if (!initialised_) {
        return;
    }
    const double limitM = settings_.positionLimitMm / 1000.0;
    const double distanceM = positionM_.norm();
    // Only the output is shortened, along its own direction: with a limit of 500 mm, a position 1
    // m away is scaled by 0.5. The stored position keeps its full length.
    out.positionM = distanceM > limitM ? Eigen::Vector3d(positionM_ * (limitM / distanceM)) : positionM_;
    // R carries the coil frame through C; the coil's own orientation, in the convention of
    // the magnetic solve, is C^T R.
    const Eigen::Matrix3d coil = settings_.coilToFilter.transpose() * rotation_;
    out.orientation = rot::fromMatrix(coil);
    out.rollPitchYawDeg = rot::eulerDegDirect(out.orientation);
    out.poseValid = 1.0;
}

void FusionFilter::step(FusionOutput& out, const MagMeasurement& m, const ImuReading& rxIn, const ImuReading* txIn,
                        std::int32_t elapsedSamples)
{
    out = FusionOutput{};
    const std::int32_t elapsed = std::clamp(elapsedSamples, 1, maxElapsedSamples());
    const double elapsedS = elapsed * dtS_;
    const ImuReading rx = usable(rxIn);
    ImuReading txReading;
    const bool txFed = txIn != nullptr && settings_.useTxImu;
    if (txFed) {
        txReading = usable(*txIn);
    }
    const ImuReading* tx = txFed ? &txReading : nullptr;

    // Stillness and motion score.
    Eigen::Vector3d accG = (rx.accG - settings_.accBiasG).cwiseQuotient(settings_.accScale);
    // A zero scale entry yields infinity or NaN; the zero vector then reads as not still and below
    // the norm needed for gravity updates.
    if (!accG.allFinite()) {
        accG.setZero();
    }
    const double rxAccMps2 = settings_.gravityMps2 * accG.norm();
    const double rxRateRadS = rx.gyroDps.norm() * rot::kDegToRad;
    const StillnessThresholds thresholds;
    const bool rxStill = detectStillness(rxAccWindow_, rxRateWindow_, static_cast<float>(rxAccMps2),
                                         static_cast<float>(rxRateRadS), thresholds);
    double score = motionScore(rxAccMps2, rxRateRadS, rxAccWindow_, rxRateWindow_, settings_.gravityMps2);
    // Without a transmitter reading the receiver alone decides whether things are still.
    bool txStill = true;
    if (tx != nullptr) {
        const double txAccMps2 = settings_.gravityMps2 * tx->accG.norm();
        const double txRateRadS = tx->gyroDps.norm() * rot::kDegToRad;
        txStill = detectStillness(txAccWindow_, txRateWindow_, static_cast<float>(txAccMps2),
                                  static_cast<float>(txRateRadS), thresholds);
        score = std::max(score, motionScore(txAccMps2, txRateRadS, txAccWindow_, txRateWindow_, settings_.gravityMps2));
    }
    const bool rxStillZupt = settings_.enableZupt && rxStill;
    const bool txStillZupt = settings_.enableZupt && txStill;
    const bool orientationHold = rxStillZupt && txStill;

    // Rates and propagation.
    Rates rates;
    if (initialised_) {
        rates.rx = rxAxesT_ * (rx.gyroDps * rot::kDegToRad) - rxGyroBias_;
        if (tx != nullptr) {
            rates.tx = settings_.txAxes * (tx->gyroDps * rot::kDegToRad) - txGyroBias_;
        }
        rates.rel = rates.rx - rotation_.transpose() * rates.tx;
        // Skipped samples are propagated one sample period at a time with the newest rates.
        for (std::int32_t i = 0; i < elapsed; ++i) {
            propagate(rates, tx != nullptr);
        }
    }

    // Interference gate.
    GateInput gateIn;
    gateIn.elapsedSamples = elapsed;
    gateIn.initialised = initialised_;
    gateIn.valid = m.valid;
    gateIn.residualRatio = m.residualRatio;
    gateIn.relativeRateDps = rates.rel.norm() * rot::kRadToDeg;
    gateIn.rxRateRawDps = rx.gyroDps;
    // Uses the configured gyro offsets, not the estimated biases, so what the filter has learned
    // does not feed into the gate's drift rate.
    gateIn.driftRateRadS = rxAxesT_ * (rx.gyroDps * rot::kDegToRad) - settings_.rxGyroOffsetRadS;
    if (tx != nullptr) {
        gateIn.driftRateRadS -= rotation_.transpose() *
                                (settings_.txAxes * (tx->gyroDps * rot::kDegToRad) - settings_.txGyroOffsetRadS);
    }
    gateIn.measuredOrientation = rot::toMatrix(m.orientation);
    gateIn.measuredPositionM = m.positionM;
    gateIn.rxAccG = rx.accG;
    gateIn.txAccG = tx != nullptr ? &tx->accG : nullptr;
    const GateOutput gate = gate_.update(settings_.gate, gateIn, dtS_);

    // Up direction.
    if (tx != nullptr) {
        // up_ is kept in transmitter axes, where a fixed direction appears to turn against the
        // transmitter's own rotation. The pull towards measured gravity below closes a fraction
        // elapsedS of the gap, 1 % for a 0.01 s step, a time constant of about 1 s.
        up_ = rotationExp(-rates.tx * elapsedS) * up_;
        const double txAccNorm = tx->accG.norm();
        if (txAccNorm > kMinAccNorm && txStillZupt) {
            up_ += elapsedS * (settings_.txAxes * (tx->accG / txAccNorm) - up_);
        }
        up_ = normalisedOr(up_, up_);
    } else {
        up_ = learnedUp_;
    }

    // The first valid measurement sets the pose, and the same step goes on to magneticUpdate(),
    // where the discrepancy is then practically zero.
    if (!initialised_ && m.valid) {
        rotation_ = projectToRotation(settings_.coilToFilter * rot::toMatrix(m.orientation));
        positionM_ = previousOutputM_ = m.positionM;
        heldRotation_ = rotation_;
        initialised_ = true;
    }
    if (initialised_ && m.valid) {
        magneticUpdate(m, gate.disturbed, elapsed);
    }
    if (!m.valid) {
        missedCount_ += elapsed;
        converged_ = false;
    }

    if (initialised_) {
        // A still transmitter's gyro shows only its bias, so the rate minus the estimate is the
        // residual for the last three states. The rate limit keeps out a slow, steady turn that
        // passed as still.
        if (tx != nullptr && txStillZupt && tx->gyroDps.norm() < settings_.txStillRateLimitDps) {
            MeasurementJacobian h = MeasurementJacobian::Zero();
            h.rightCols<3>().setIdentity();
            applyMeasurement(settings_.txAxes * (tx->gyroDps * rot::kDegToRad) - txGyroBias_, h,
                             sq(settings_.txZeroRateNoiseDps * rot::kDegToRad) * Eigen::Matrix3d::Identity());
        }
        gravityUpdates(accG, tx, rxStillZupt, txStillZupt, elapsedS);
        // Disturbance freezes the position only; the orientation goes on following the gyros
        // unless stillness holds it as well.
        holdOrFollow(m, (rxStillZupt && txStillZupt) || gate.disturbed, orientationHold);
    }

    writePose(out);
    out.initialised = initialised_;
    out.magValid = m.valid;
    // Falls linearly while measurements are missing: 50 missed samples of 0.01 s against a forced
    // time of 1 s give 0.5.
    out.magFreshness = m.valid ? 1.0
                               : std::max(0.0, 1.0 - missedCount_ * dtS_ / settings_.forcedAcceptTimeS);
    out.holdWeight = holdWeight_;
    out.headingFactor = headingFactor_;
    out.positionInnovationMm = positionInnovationMm_;
    out.orientationDiscrepancyDeg = lastDiscrepancyDeg_;
    // Rounding can push the dot product of two unit vectors just past 1, where acos would return
    // NaN; the clamp prevents that.
    out.upTiltDeg = std::acos(std::clamp(upConfigured_.dot(learnedUp_), -1.0, 1.0)) * rot::kRadToDeg;
    out.misalignmentDeg = std::asin(std::min(1.0, misalignment_.norm())) * rot::kRadToDeg;
    out.rxGyroBiasRadS = rxGyroBias_;
    out.txGyroBiasRadS = txGyroBias_;
    out.disturbed = gate.disturbed;
    out.residualRatio = m.residualRatio;
    out.residualThreshold = gate.residualThreshold;
    out.compensatedResidual = gate.compensatedResidual;
    out.driftRateDps = gate.driftRateDps;
    out.driftThresholdDps = gate.driftThresholdDps;
    out.bothStill = rxStillZupt && txStillZupt;
    out.stillnessScore = score;
    out.txUsed = tx != nullptr;
    out.relativeRateDps = rates.rel.norm() * rot::kRadToDeg;
    out.rxRateNormDps = rx.gyroDps.norm();
    out.rxRateRawDps = rx.gyroDps;
    if (tx != nullptr) {
        out.txRateNormDps = tx->gyroDps.norm();
        out.txRateRawDps = tx->gyroDps;
    }
    out.rxRateDps = rates.rx * rot::kRadToDeg;
    out.txRateDps = rates.tx * rot::kRadToDeg;
    out.txRateInRxDps = rotation_.transpose() * rates.tx * rot::kRadToDeg;
    out.relRateDps = rates.rel * rot::kRadToDeg;
}

} // namespace tavelin_magsensor

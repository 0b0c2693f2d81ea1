/*
 * Decides for each sample whether the magnetic field is disturbed, by weighing the solve's
 * residual, position and orientation against inertial motion. update derives a rate-dependent
 * residual threshold, gathers drift, still-residual, persistent-residual, jump and solve-failure
 * evidence, and feeds the enabled kinds into one disturbed state with separate onset and recovery
 * counts. The drift and position references, averages and counters carry over between calls, so
 * samples must arrive in order, with skipped ones reported through elapsedSamples.
 */
#include "solver/interference_gate.h"

#include "api/rotation_math.h"
#include "solver/rotation_ops.h"

#include <algorithm>
#include <cmath>

namespace tavelin_magsensor {

namespace {

constexpr double kMinDtS = 0.001;
constexpr double kAccAverageKeep = 0.96;
constexpr double kMinReferenceMoveM = 1e-12;

bool isFiniteNonNegative(double v) { return std::isfinite(v) && v >= 0.0; }

// One exponential smoothing step per elapsed sample, each with the newest input.
template <typename T>
T smoothOver(T average, const T& input, double keep, double gain, std::int32_t elapsed)
{
    // With keep 0.96 and gain 0.04, an average of 1 and an input of 2 give 1.04 after one elapsed
    // sample and 1.0784 after two.
    for (std::int32_t i = 0; i < elapsed; ++i) {
        average = keep * average + gain * input;
    }
    return average;
}

} // namespace

std::int32_t InterferenceGate::countLimit(const InterferenceGateSettings& settings, double dtS)
{
    // A time of 0.5 s gives 50 counts at 0.01 s per update; at 0.25 s it gives 2, raised to the
    // minimum of 3. The floor on dtS prevents division by zero.
    return std::max<std::int32_t>(3, static_cast<std::int32_t>(std::lround(settings.countTimeS / std::max(kMinDtS, dtS))));
}

// Lets a reference trail the measured position at a speed that the inertial activity allows. Real
// motion widens the step and keeps the gap small, while a position that moves without matching
// activity leaves a large jumpDistanceM_.
void InterferenceGate::updateReferencePosition(const InterferenceGateSettings& s, const GateInput& in,
                                               std::int32_t elapsed)
{
    const double gain = 1.0 - kAccAverageKeep;
    rxAccAverageG_ =
        rxAccStarted_ ? smoothOver<Eigen::Vector3d>(rxAccAverageG_, in.rxAccG, kAccAverageKeep, gain, elapsed) : in.rxAccG;
    rxAccStarted_ = true;
    double activityG = 0.0;
    if (in.txAccG != nullptr) {
        txAccAverageG_ = txAccStarted_
                             ? smoothOver<Eigen::Vector3d>(txAccAverageG_, *in.txAccG, kAccAverageKeep, gain, elapsed)
                             : *in.txAccG;
        txAccStarted_ = true;
        // Each average takes out the steady part, gravity included, and the subtraction cancels
        // what both readings share. Without a transmitter only the deviation from 1 g is left to
        // use.
        activityG = ((in.rxAccG - rxAccAverageG_) - (*in.txAccG - txAccAverageG_)).norm();
    } else {
        activityG = std::abs(in.rxAccG.norm() - 1.0);
    }

    if (!referenceSet_) {
        referencePositionM_ = in.measuredPositionM;
        referenceSet_ = true;
        return;
    }
    const Eigen::Vector3d offset = in.measuredPositionM - referencePositionM_;
    const double distM = offset.norm();
    if (distM > kMinReferenceMoveM) {
        // The reference may move one step per elapsed sample.
        const double stepMm = (s.jumpStepBaseMm + s.jumpStepPerGMm * std::max(0.0, activityG - s.jumpActivityFloorG) +
                               s.jumpStepPerDpsMm * std::max(0.0, in.relativeRateDps - s.jumpRateFloorDps)) *
                              static_cast<double>(elapsed);
        // The step never overshoots: 10 mm away with 2 mm allowed per sample and 3 elapsed, the
        // reference moves 6 mm and leaves a jump distance of 4 mm.
        referencePositionM_ += offset / distM * std::min(stepMm / 1000.0, distM);
        jumpDistanceM_ = (in.measuredPositionM - referencePositionM_).norm();
    }
}

double InterferenceGate::updateDrift(const InterferenceGateSettings& s, const GateInput& in, double compensated,
                                     double driftRateDps, double dtS, std::int32_t elapsed)
{
    if (!in.valid) {
        return 0.0;
    }
    // A small residual re-anchors only while undisturbed, so a distorted orientation does not
    // become the reference during a disturbance. Fast turning always re-anchors.
    const bool reanchor = !driftReferenceValid_ || driftRateDps >= s.driftFastRateDps ||
                          (!disturbed_ && std::isfinite(compensated) && compensated < s.driftReanchorResidual);
    if (reanchor) {
        driftReference_ = in.measuredOrientation;
        driftReferenceValid_ = true;
        driftWindowDeg_.fill(0.0);
        driftWindowSamples_.fill(elapsed);
        return 0.0;
    }
    // The gyroscope is integrated over the whole time since the previous update, and the
    // window's rate is taken over the time its entries span.
    driftReference_ = projectToRotation(driftReference_ * rotationExp(in.driftRateRadS * (elapsed * dtS)));
    // The angle of the rotation left between the gyroscope's prediction and the measurement; its
    // change across the window is the drift.
    const double errorDeg = rotationLog(driftReference_.transpose() * in.measuredOrientation).norm() * rot::kRadToDeg;
    std::rotate(driftWindowDeg_.begin(), driftWindowDeg_.begin() + 1, driftWindowDeg_.end());
    driftWindowDeg_.back() = errorDeg;
    std::rotate(driftWindowSamples_.begin(), driftWindowSamples_.begin() + 1, driftWindowSamples_.end());
    driftWindowSamples_.back() = elapsed;
    const double first = driftWindowDeg_.front();
    if (!std::isfinite(first)) {
        return 0.0;
    }
    std::int64_t spanSamples = 0;
    // Each entry holds the time since the one before it, so the oldest is left out. Four errors of
    // 0, 1, 2 and 3 degrees at 0.01 s spacing give 3 / 0.03 = 100 degrees per second.
    for (std::size_t i = 1; i < driftWindowSamples_.size(); ++i) {
        spanSamples += std::max<std::int32_t>(1, driftWindowSamples_[i]);
    }
    return std::abs(driftWindowDeg_.back() - first) / (static_cast<double>(spanSamples) * dtS);
}

GateOutput InterferenceGate::update(const InterferenceGateSettings& s, const GateInput& in, double dtS)
{
    GateOutput out;
    const std::int32_t elapsed = std::clamp(in.elapsedSamples, 1, kMaxElapsedSamples);
    const double rawRateDps = in.rxRateRawDps.norm();
    // NaN marks a rate not yet seen, so the first sample seeds the average. This runs before the
    // initialised test, so the average is already settled when the gate starts to judge.
    smoothedRateDps_ = std::isnan(smoothedRateDps_)
                           ? rawRateDps
                           : smoothOver(smoothedRateDps_, rawRateDps, 1.0 - s.rateSmoothing, s.rateSmoothing, elapsed);
    const double threshold = std::min(
        s.residualCap, s.residualBase + s.residualSlopePerDps * std::max(0.0, smoothedRateDps_ - s.residualKneeDps));
    out.residualThreshold = threshold;
    const double k = in.residualRatio;
    out.compensatedResidual = k;
    if (!in.initialised) {
        return out;
    }

    double compensated = k;
    // A negative ratio must bypass the squaring, which would turn the marker -1 into a large
    // positive residual. For a valid one, 0.05 with 0.03 expected from motion leaves 0.04, and
    // anything below the expected value leaves 0.
    if (in.valid && isFiniteNonNegative(k)) {
        // The motion the solve's residual carries is that within one sample.
        const double turnRad = in.relativeRateDps * rot::kDegToRad * dtS;
        const double expected = s.residualMotionOffset + s.residualMotionGain * turnRad * turnRad;
        compensated = std::sqrt(std::max(0.0, k * k - expected * expected));
    }
    out.compensatedResidual = compensated;

    const bool belowGyroLimit = (in.rxRateRawDps.array().abs() < s.gyroLimitDps).all();
    const double driftRateDps = in.driftRateRadS.norm() * rot::kRadToDeg;
    out.driftRateDps = updateDrift(s, in, compensated, driftRateDps, dtS, elapsed);
    // An infinite threshold rules out drift evidence during fast turning.
    out.driftThresholdDps = driftRateDps >= s.driftFastRateDps
                                ? std::numeric_limits<double>::infinity()
                                : s.driftThresholdBaseDps + s.driftThresholdSlope * driftRateDps;
    const bool evidenceDrift = belowGyroLimit && in.valid && out.driftRateDps >= out.driftThresholdDps;

    if (in.valid) {
        updateReferencePosition(s, in, elapsed);
    }

    // The counters advance once per update, so the limit uses the time an update covers: 0.5 s at
    // 0.01 s with 5 elapsed samples needs 10 updates, not 50.
    const std::int32_t n = countLimit(s, elapsed * dtS);
    const bool slow = in.relativeRateDps < s.slowRateDps;
    // Counts consecutive updates and stops at n + 1, so a long run cannot overflow; one update
    // that fails the test starts it again.
    stillResidualCounter_ =
        (in.valid && slow && std::isfinite(compensated) && compensated >= threshold) ? std::min(stillResidualCounter_, n) + 1 : 0;
    const bool evidenceStill = stillResidualCounter_ >= n;

    const std::int32_t vote = (in.valid && std::isfinite(k) && k > threshold) ? 1 : 0;
    // The running sum drops the vote being overwritten, so it covers exactly the last kVoteRing
    // updates. Evidence needs all of them, and an invalid solve votes 0.
    voteSum_ += vote - votes_[static_cast<std::size_t>(voteIndex_)];
    votes_[static_cast<std::size_t>(voteIndex_)] = vote;
    voteIndex_ = (voteIndex_ + 1) % kVoteRing;
    const bool evidencePersistent = voteSum_ >= kVoteRing;

    // Uses the distance updateReferencePosition has just refreshed, so that call must come first.
    const bool evidenceJump = in.valid && !slow && jumpDistanceM_ > s.jumpDistanceMm / 1000.0;
    solveFailureCounter_ = in.valid ? 0 : std::min(solveFailureCounter_, n) + 1;
    const bool evidenceFailure = solveFailureCounter_ >= n;

    // A rate at the gyroscope limit on any axis silences the four motion-based kinds, while solve
    // failure counts regardless.
    const bool combined = (belowGyroLimit && ((enables[1] && evidenceStill) || (enables[2] && evidencePersistent) ||
                                              (enables[3] && evidenceJump) || (enables[0] && evidenceDrift))) ||
                          (enables[4] && evidenceFailure);

    if (!disturbed_) {
        // Persistent evidence has already lasted a whole ring, so it skips the onset count; other
        // kinds must hold for onsetCount updates in a row.
        if (enables[2] && evidencePersistent && belowGyroLimit) {
            disturbed_ = true;
            onsetCounter_ = s.onsetCount;
        } else {
            onsetCounter_ = combined ? std::min(onsetCounter_, s.onsetCount) + 1 : 0;
            disturbed_ = onsetCounter_ >= s.onsetCount;
        }
        if (disturbed_) {
            recoveryCounter_ = 0;
        }
    } else {
        // The residual must fall below a fraction of the threshold: with a ratio of 0.6, 0.04
        // against 0.05 gives 0.8 and does not count. An invalid solve or any enabled evidence
        // restarts the stretch.
        const bool good = in.valid && std::isfinite(k) && std::isfinite(threshold) && threshold > 1e-9 &&
                          k / threshold < s.recoveryRatio;
        // Recovery needs a clean stretch of time: skipped samples between two clean steps count.
        recoveryCounter_ = (good && !combined) ? recoveryCounter_ + elapsed : 0;
        if (recoveryCounter_ >= s.recoveryCount) {
            disturbed_ = false;
            onsetCounter_ = 0;
        }
    }
    out.disturbed = disturbed_;
    return out;
}

} // namespace tavelin_magsensor

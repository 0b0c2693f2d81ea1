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

} // namespace

std::int32_t InterferenceGate::countLimit(const InterferenceGateSettings& settings, double dtS)
{
    return std::max<std::int32_t>(3, static_cast<std::int32_t>(std::lround(settings.countTimeS / std::max(kMinDtS, dtS))));
}

void InterferenceGate::updateReferencePosition(const InterferenceGateSettings& s, const GateInput& in)
{
    rxAccAverageG_ = rxAccStarted_ ? Eigen::Vector3d(kAccAverageKeep * rxAccAverageG_ + (1.0 - kAccAverageKeep) * in.rxAccG)
                                   : in.rxAccG;
    rxAccStarted_ = true;
    double activityG = 0.0;
    if (in.txAccG != nullptr) {
        txAccAverageG_ = txAccStarted_
                             ? Eigen::Vector3d(kAccAverageKeep * txAccAverageG_ + (1.0 - kAccAverageKeep) * *in.txAccG)
                             : *in.txAccG;
        txAccStarted_ = true;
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
        const double stepMm = s.jumpStepBaseMm + s.jumpStepPerGMm * std::max(0.0, activityG - s.jumpActivityFloorG) +
                              s.jumpStepPerDpsMm * std::max(0.0, in.relativeRateDps - s.jumpRateFloorDps);
        referencePositionM_ += offset / distM * std::min(stepMm / 1000.0, distM);
        jumpDistanceM_ = (in.measuredPositionM - referencePositionM_).norm();
    }
}

double InterferenceGate::updateDrift(const InterferenceGateSettings& s, const GateInput& in, double compensated,
                                     double driftRateDps, double dtS)
{
    if (!in.valid) {
        return 0.0;
    }
    const bool reanchor = !driftReferenceValid_ || driftRateDps >= s.driftFastRateDps ||
                          (!disturbed_ && std::isfinite(compensated) && compensated < s.driftReanchorResidual);
    if (reanchor) {
        driftReference_ = in.measuredOrientation;
        driftReferenceValid_ = true;
        driftWindowDeg_.fill(0.0);
        return 0.0;
    }
    driftReference_ = projectToRotation(driftReference_ * rotationExp(in.driftRateRadS * dtS));
    const double errorDeg = rotationLog(driftReference_.transpose() * in.measuredOrientation).norm() * rot::kRadToDeg;
    std::rotate(driftWindowDeg_.begin(), driftWindowDeg_.begin() + 1, driftWindowDeg_.end());
    driftWindowDeg_.back() = errorDeg;
    const double first = driftWindowDeg_.front();
    if (!std::isfinite(first)) {
        return 0.0;
    }
    return std::abs(driftWindowDeg_.back() - first) / ((kDriftWindow - 1) * dtS);
}

GateOutput InterferenceGate::update(const InterferenceGateSettings& s, const GateInput& in, double dtS)
{
    GateOutput out;
    const double rawRateDps = in.rxRateRawDps.norm();
    smoothedRateDps_ = std::isnan(smoothedRateDps_)
                           ? rawRateDps
                           : s.rateSmoothing * rawRateDps + (1.0 - s.rateSmoothing) * smoothedRateDps_;
    const double threshold = std::min(
        s.residualCap, s.residualBase + s.residualSlopePerDps * std::max(0.0, smoothedRateDps_ - s.residualKneeDps));
    out.residualThreshold = threshold;
    const double k = in.residualRatio;
    out.compensatedResidual = k;
    if (!in.initialised) {
        return out;
    }

    double compensated = k;
    if (in.valid && isFiniteNonNegative(k)) {
        const double turnRad = in.relativeRateDps * rot::kDegToRad * dtS;
        const double expected = s.residualMotionOffset + s.residualMotionGain * turnRad * turnRad;
        compensated = std::sqrt(std::max(0.0, k * k - expected * expected));
    }
    out.compensatedResidual = compensated;

    const bool belowGyroLimit = (in.rxRateRawDps.array().abs() < s.gyroLimitDps).all();
    const double driftRateDps = in.driftRateRadS.norm() * rot::kRadToDeg;
    out.driftRateDps = updateDrift(s, in, compensated, driftRateDps, dtS);
    out.driftThresholdDps = driftRateDps >= s.driftFastRateDps
                                ? std::numeric_limits<double>::infinity()
                                : s.driftThresholdBaseDps + s.driftThresholdSlope * driftRateDps;
    const bool evidenceDrift = belowGyroLimit && in.valid && out.driftRateDps >= out.driftThresholdDps;

    if (in.valid) {
        updateReferencePosition(s, in);
    }

    const std::int32_t n = countLimit(s, dtS);
    const bool slow = in.relativeRateDps < s.slowRateDps;
    stillResidualCounter_ =
        (in.valid && slow && std::isfinite(compensated) && compensated >= threshold) ? std::min(stillResidualCounter_, n) + 1 : 0;
    const bool evidenceStill = stillResidualCounter_ >= n;

    const std::int32_t vote = (in.valid && std::isfinite(k) && k > threshold) ? 1 : 0;
    voteSum_ += vote - votes_[static_cast<std::size_t>(voteIndex_)];
    votes_[static_cast<std::size_t>(voteIndex_)] = vote;
    voteIndex_ = (voteIndex_ + 1) % kVoteRing;
    const bool evidencePersistent = voteSum_ >= kVoteRing;

    const bool evidenceJump = in.valid && !slow && jumpDistanceM_ > s.jumpDistanceMm / 1000.0;
    solveFailureCounter_ = in.valid ? 0 : std::min(solveFailureCounter_, n) + 1;
    const bool evidenceFailure = solveFailureCounter_ >= n;

    const bool combined = (belowGyroLimit && ((enables[1] && evidenceStill) || (enables[2] && evidencePersistent) ||
                                              (enables[3] && evidenceJump) || (enables[0] && evidenceDrift))) ||
                          (enables[4] && evidenceFailure);

    if (!disturbed_) {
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
        const bool good = in.valid && std::isfinite(k) && std::isfinite(threshold) && threshold > 1e-9 &&
                          k / threshold < s.recoveryRatio;
        recoveryCounter_ = (good && !combined) ? recoveryCounter_ + 1 : 0;
        if (recoveryCounter_ >= s.recoveryCount) {
            disturbed_ = false;
            onsetCounter_ = 0;
        }
    }
    out.disturbed = disturbed_;
    return out;
}

} // namespace tavelin_magsensor

#include "tracker_pose_filter.h"

#include <cmath>

#include "mocap_constants.h"

namespace kst::mocap {

namespace {
constexpr double kTwoPi = 6.283185307179586;

double lowPassGain(double rate, double dtS) { return rate * kTwoPi * dtS / (rate * kTwoPi * dtS + 1.0); }
}  // namespace

void TrackerPoseFilter::apply(Pose& pose, const GloveFlags& glove, std::uint32_t timeMs) {
  using namespace constants;
  if (!pose.valid) {
    *this = TrackerPoseFilter();
    return;
  }
  Eigen::Quaterniond q = safeNormalized(pose.orientation);
  const Eigen::Vector3d p = pose.positionM;
  if (!initialised_ || timeMs - lastTimeMs_ > kFilterRestartGapMs) {
    *this = TrackerPoseFilter();
    lastPositionM_ = smoothedPositionM_ = p;
    lastRaw_ = smoothed_ = q;
    lastTimeMs_ = timeMs;
    holdAllowed_ = glove.fresh && glove.hold;
    initialised_ = true;
    pose.orientation = q;
    return;
  }
  const std::uint32_t dtMs = timeMs - lastTimeMs_;
  const double dtS = (dtMs == 0 ? kFilterZeroDtMs : static_cast<double>(dtMs)) / 1000.0;
  const double a = lowPassGain(1.0, dtS);

  bool gloveMode = false;
  if (!glove.fresh) {
    holdStarted_ = holdAllowed_ = false;
  } else if (glove.hold) {
    holdStarted_ = false;
    holdAllowed_ = true;
    gloveMode = true;
  } else if (holdAllowed_) {
    if (!holdStarted_) {
      holdStarted_ = true;
      holdStartMs_ = timeMs;
    }
    if (timeMs - holdStartMs_ <= kGloveHoldGraceMs) {
      gloveMode = true;
    } else {
      holdStarted_ = holdAllowed_ = false;
    }
  }
  const bool strict = gloveMode && glove.hold && glove.fineHold;
  const double threshold = strict ? kHoldStrictRad : kHoldLooseRad;

  if (gloveMode) {
    if (angleBetween(lastRaw_, q) > threshold) {
      if (holding_ && angleBetween(held_, q) <= threshold) {
        holding_ = false;
      } else {
        held_ = q;
        holding_ = true;
        q = lastRaw_;
      }
    } else {
      holding_ = false;
    }
  } else {
    holding_ = false;
  }

  velocityMps_ += a * ((p - lastPositionM_) / dtS - velocityMps_);
  const double positionRate = !gloveMode ? 3.0 * velocityMps_.norm() + 1.0 : (strict ? 0.5 : 1.0);
  smoothedPositionM_ += lowPassGain(positionRate, dtS) * (p - smoothedPositionM_);

  angularSpeedRadps_ += a * (angleBetween(lastRaw_, q) / dtS - angularSpeedRadps_);
  const double rotationRate = !gloveMode ? 0.5 * angularSpeedRadps_ + 1.0 : (strict ? 0.5 : 1.0);
  Eigen::Quaterniond next = safeNormalized(slerpRaw(smoothed_, q, lowPassGain(rotationRate, dtS)));

  if (gloveMode) {
    const double limit = strict ? kStepStrictRad : kStepLooseRad;
    const double step = angleBetween(smoothed_, next);
    if (step > limit) next = safeNormalized(slerpRaw(smoothed_, next, limit / step));
  }

  smoothed_ = next;
  lastPositionM_ = p;
  lastRaw_ = q;
  lastTimeMs_ = timeMs;
  pose.positionM = smoothedPositionM_;
  pose.orientation = smoothed_;
}

}  // namespace kst::mocap

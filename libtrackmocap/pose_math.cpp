/*
 * Measures, blends and limits turns between quaternions. turnToward takes the gap from
 * angleBetween, lets slerpRaw blend by the allowed share and has safeNormalized restore unit
 * length.
 */
#include "pose_math.h"

#include <cmath>

#include "mocap_constants.h"

namespace kst::mocap {

double angleBetween(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b) {
  const Eigen::Quaterniond rel = a.conjugate() * b;
  // The absolute w makes q and -q count as one rotation, so the result lies between 0 and pi.
  return 2.0 * std::atan2(rel.vec().norm(), std::abs(rel.w()));
}

Eigen::Quaterniond slerpRaw(const Eigen::Quaterniond& q0, const Eigen::Quaterniond& q1, double u) {
  const double dot = q0.coeffs().dot(q1.coeffs());
  const double c = std::abs(dot);
  double w0 = 1.0 - u;
  double w1 = u;
  if (c < constants::kSlerpLinearCos) {
    const double theta = std::acos(std::min(c, 1.0));
    const double s = std::sin(theta);
    w0 = std::sin((1.0 - u) * theta) / s;
    w1 = std::sin(u * theta) / s;
  }
  if (dot < 0.0) w1 = -w1;
  Eigen::Quaterniond out;
  out.coeffs() = w0 * q0.coeffs() + w1 * q1.coeffs();
  return out;
}

Eigen::Quaterniond safeNormalized(const Eigen::Quaterniond& q) {
  const double n = q.norm();
  // Written as a negated comparison so that a NaN norm is caught too.
  if (!(n > 0.0) || !std::isfinite(n)) return Eigen::Quaterniond::Identity();
  Eigen::Quaterniond out;
  out.coeffs() = q.coeffs() / n;
  return out;
}

Eigen::Quaterniond turnToward(const Eigen::Quaterniond& from, const Eigen::Quaterniond& to,
                              double maxStepRad, bool& reached) {
  const double angle = angleBetween(from, to);
  // With a step of zero or more, this also keeps a zero angle out of the division below.
  if (angle <= maxStepRad) {
    reached = true;
    return to;
  }
  reached = false;
  return safeNormalized(slerpRaw(from, to, maxStepRad / angle));
}

}  // namespace kst::mocap

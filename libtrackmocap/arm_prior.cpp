/*
 * Scores how plausible an arm state is and how smoothly it follows the last ones.
 * ArmStateEstimator keeps the motion history: predict opens a frame, smoothness_cost reads that
 * prediction, and update stores the new state and its velocity. gmm_cost needs no history, only
 * the table and the Cholesky factors, which are made once on first use.
 */
#include "arm_prior.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Cholesky>

namespace kst::mocap::pico {

namespace {
constexpr double kMinDtS = 0.001;
constexpr double kMaxDtS = 0.05;
}  // namespace

// Slices the flat table by pointer in the order it is laid out: means at 0, precisions at 288, log
// constants at 3744, smoothness at 3768, lengths at 3780. Resizing one block shifts the later
// ones.
const ArmPriorTable& armPriorTable() {
  static const ArmPriorTable table = [] {
    ArmPriorTable t;
    const double* p = kArmPriorTable;
    t.means = p;
    p += kPriorComponents * kArmStateSize;
    t.precisions = p;
    p += kPriorComponents * kArmStateSize * kArmStateSize;
    t.logConstants = p;
    p += kPriorComponents;
    t.smoothness = p;
    p += kArmStateSize;
    t.upperArmM[0] = p[0];
    t.forearmM[0] = p[1];
    t.upperArmM[1] = p[2];
    t.forearmM[1] = p[3];
    return t;
  }();
  return table;
}

void ArmStateEstimator::predict(double dtS, bool valid) {
  predictionValid_ = false;
  // A gap outside 1 to 50 ms, such as 60 ms, drops the history, so the next update starts afresh
  // without a velocity.
  if (!valid || !std::isfinite(dtS) || dtS < kMinDtS || dtS > kMaxDtS) {
    hasState_ = hasVelocity_ = false;
    dtS_ = previousDtS_ = 0.0;
    velocity_.fill(0.0);
    return;
  }
  dtS_ = dtS;
  predicted_ = last_;
  if (hasVelocity_) {
    for (int i = 0; i < kArmStateSize; ++i) predicted_[i] += dtS * velocity_[i];
  }
  predictionValid_ = hasState_;
}

void ArmStateEstimator::update(const ArmState& x) {
  // Velocity needs two states and a positive step; the first update after a drop only stores the
  // state, and the next valid prediction repeats it.
  if (hasState_ && dtS_ > 0.0) {
    for (int i = 0; i < kArmStateSize; ++i) velocity_[i] = (x[i] - last_[i]) / dtS_;
    hasVelocity_ = true;
  }
  last_ = x;
  previousDtS_ = dtS_;
  hasState_ = true;
}

void ArmStateEstimator::reset() { *this = ArmStateEstimator(); }

namespace {

// Per component the upper Cholesky factor U of its precision (P = UᵀU), so the quadratic
// form dᵀPd is |Ud|²: half the work of the full product, evaluated many times per solve.
struct CholeskyFactors {
  // Packed by rows from the diagonal on, 78 values, the order in which gmm_cost walks them.
  double upper[kPriorComponents][kArmStateSize * (kArmStateSize + 1) / 2];
};

const CholeskyFactors& choleskyFactors() {
  static const CholeskyFactors factors = [] {
    CholeskyFactors f{};
    const ArmPriorTable& t = armPriorTable();
    for (int k = 0; k < kPriorComponents; ++k) {
      Eigen::Map<const Eigen::Matrix<double, kArmStateSize, kArmStateSize, Eigen::RowMajor>> p(
          t.precisions + k * kArmStateSize * kArmStateSize);
      const Eigen::Matrix<double, kArmStateSize, kArmStateSize> u = p.llt().matrixU();
      int n = 0;
      for (int i = 0; i < kArmStateSize; ++i) {
        for (int j = i; j < kArmStateSize; ++j) f.upper[k][n++] = u(i, j);
      }
    }
    return f;
  }();
  return factors;
}

}  // namespace

double gmm_cost(const ArmState& x) {
  const ArmPriorTable& t = armPriorTable();
  const CholeskyFactors& f = choleskyFactors();
  double logs[kPriorComponents];
  double m = -std::numeric_limits<double>::infinity();
  for (int k = 0; k < kPriorComponents; ++k) {
    const double* mu = t.means + k * kArmStateSize;
    double d[kArmStateSize];
    for (int i = 0; i < kArmStateSize; ++i) d[i] = x[i] - mu[i];
    const double* u = f.upper[k];
    double quad = 0.0;
    for (int i = 0; i < kArmStateSize; ++i) {
      double row = 0.0;
      for (int j = i; j < kArmStateSize; ++j) row += *u++ * d[j];
      quad += row * row;
    }
    logs[k] = t.logConstants[k] - 0.5 * quad;
    if (logs[k] > m) m = logs[k];
  }
  double s = 0.0;
  // The largest term becomes exp(0) = 1, so s lies between 1 and 24 and its log stays finite.
  for (double l : logs) s += std::exp(l - m);
  return -(std::log(s) + m) / kArmStateSize;
}

double gmm_cost_floor() {
  static const double floor = [] {
    const ArmPriorTable& t = armPriorTable();
    const double m = *std::max_element(t.logConstants, t.logConstants + kPriorComponents);
    double s = 0.0;
    for (int k = 0; k < kPriorComponents; ++k) s += std::exp(t.logConstants[k] - m);
    return std::min(0.0, -(std::log(s) + m) / kArmStateSize);
  }();
  return floor;
}

double smoothness_cost(const ArmStateEstimator& e, const ArmState& x) {
  if (!e.predictionValid()) return 0.0;
  const double dt = e.dtS();
  // With a velocity, err is an acceleration over its scale: a step of 0.01 s after one of 0.02 s
  // gives tau = 0.01 * 0.015 = 0.00015.
  const double tau = dt * (e.hasVelocity() ? 0.5 * (dt + e.previousDtS()) : dt);
  const ArmPriorTable& t = armPriorTable();
  double sum = 0.0;
  for (int i = 0; i < kArmStateSize; ++i) {
    const double err = (x[i] - e.predicted()[i]) / (tau * t.smoothness[i]);
    // Near zero this is about err²/2, far out about |err|: an err of 3 costs 2.16 rather than 4.5,
    // so a sudden move is punished less.
    sum += std::sqrt(1.0 + err * err) - 1.0;
  }
  return sum / kArmStateSize;
}

}  // namespace kst::mocap::pico

#pragma once

// The learned arm prior: a 24-component Gaussian mixture over the 12-value arm state
// (upper arm and forearm y and z axes in the shoulder's frame; right arms mirrored in y)
// and a pseudo-Huber smoothness term against a constant-velocity prediction.
#include <array>

namespace kst::mocap::pico {

constexpr int kArmStateSize = 12;
constexpr int kPriorComponents = 24;
constexpr int kArmPriorTableSize = 24 * 12 + 24 * 144 + 24 + 12 + 4 + 1;

// Means, precisions, log constants, smoothness scales, segment lengths (left upper arm,
// left forearm, right upper arm, right forearm, m), dimension; see fit_arm_prior.py.
extern const double kArmPriorTable[kArmPriorTableSize];

using ArmState = std::array<double, kArmStateSize>;

struct ArmPriorTable {
  const double* means;        // 24 x 12
  const double* precisions;   // 24 x 144
  const double* logConstants; // 24
  const double* smoothness;   // 12
  double upperArmM[2];        // left, right
  double forearmM[2];
};
const ArmPriorTable& armPriorTable();

// Per side: the last arm state and its velocity, predicting the next one.
class ArmStateEstimator {
 public:
  void predict(double dtS, bool valid);
  void update(const ArmState& state);
  void reset();

  bool predictionValid() const { return predictionValid_; }
  bool hasVelocity() const { return hasVelocity_; }
  double dtS() const { return dtS_; }
  double previousDtS() const { return previousDtS_; }
  const ArmState& predicted() const { return predicted_; }

 private:
  ArmState last_{};
  ArmState velocity_{};
  ArmState predicted_{};
  bool hasState_ = false;
  bool hasVelocity_ = false;
  bool predictionValid_ = false;
  double dtS_ = 0.0;
  double previousDtS_ = 0.0;
};

// Negative log-likelihood per dimension, by log-sum-exp so no component underflows.
double gmm_cost(const ArmState& x);
// A lower bound of gmm_cost (no density exceeds the sum of the components' peaks), or 0
// when that bound is positive: adding minus it keeps a goal built on the term >= 0.
double gmm_cost_floor();
// 0 without a valid prediction.
double smoothness_cost(const ArmStateEstimator& estimator, const ArmState& x);

}  // namespace kst::mocap::pico

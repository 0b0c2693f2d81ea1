/*
 * Feeds the learned prior into Simbody's assembler as a single goal. For each trial state calcGoal
 * derives both arm states and adds their weighted costs, reading the estimators' predictions as
 * they stand, so predict must run before the solve and update after it.
 */
#include "arm_state_prior_condition.h"

namespace kst::mocap::pico {

// The estimators are held by reference and must outlive the condition.
ArmStatePriorCondition::ArmStatePriorCondition(const ArmRecord& left, const ArmRecord& right,
                                               const ArmStateEstimator& leftEstimator,
                                               const ArmStateEstimator& rightEstimator, ArmPriorWeights weights)
    : SimTK::AssemblyCondition("learned_arm_motion"),
      leftUpper_(left.upperArm),
      rightUpper_(right.upperArm),
      leftForearm_(left.forearm),
      rightForearm_(right.forearm),
      leftEstimator_(leftEstimator),
      rightEstimator_(rightEstimator),
      weights_(weights) {}

int ArmStatePriorCondition::calcGoal(const SimTK::State& state, SimTK::Real& goal) const {
  // Body rotations can be read only after the positions are realized.
  getMultibodySystem().realize(state, SimTK::Stage::Position);
  goal = 0.0;
  const struct {
    const SimTK::MobilizedBody& upper;
    const SimTK::MobilizedBody& forearm;
    const ArmStateEstimator& estimator;
    double sign;
  } arms[2] = {{leftUpper_, leftForearm_, leftEstimator_, 1.0}, {rightUpper_, rightForearm_, rightEstimator_, -1.0}};
  for (const auto& arm : arms) {
    const ArmState x = arm_state(arm.upper, arm.forearm, state, arm.sign);
    // Simbody's assembler takes only non-negative goals; a constant shift moves no optimum.
    if (weights_.gmm > 0.0) goal += 0.5 * weights_.gmm * (gmm_cost(x) - gmm_cost_floor());
    if (weights_.smoothness > 0.0) goal += 0.5 * weights_.smoothness * smoothness_cost(arm.estimator, x);
  }
  return 0;
}

bool attach_arm_prior(SimTK::Assembler& assembler, const ArmRecord& left, const ArmRecord& right,
                      const ArmStateEstimator& leftEstimator, const ArmStateEstimator& rightEstimator,
                      ArmPriorWeights weights) {
  // Written as negated comparisons so that a NaN weight also counts as off.
  if (!(weights.gmm > 0.0) && !(weights.smoothness > 0.0)) return false;
  // The assembler takes ownership of the new condition.
  assembler.adoptAssemblyGoal(new ArmStatePriorCondition(left, right, leftEstimator, rightEstimator, weights), 1.0);
  return true;
}

}  // namespace kst::mocap::pico

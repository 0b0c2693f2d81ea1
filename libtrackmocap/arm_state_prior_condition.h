#pragma once

// The learned prior as one assembly goal ("learned_arm_motion"): per arm, the mixture
// term and the smoothness term, each weighted by half its weight. Goal value only; the
// assembler differentiates it numerically.
#include <Simbody.h>

#include "arm_model.h"
#include "arm_prior.h"

namespace kst::mocap::pico {

struct ArmPriorWeights {
  double gmm = 0.0;
  double smoothness = 0.0;
};

class ArmStatePriorCondition : public SimTK::AssemblyCondition {
 public:
  ArmStatePriorCondition(const ArmRecord& left, const ArmRecord& right, const ArmStateEstimator& leftEstimator,
                         const ArmStateEstimator& rightEstimator, ArmPriorWeights weights);
  int calcGoal(const SimTK::State& state, SimTK::Real& goal) const override;

 private:
  SimTK::MobilizedBody leftUpper_, rightUpper_, leftForearm_, rightForearm_;
  const ArmStateEstimator& leftEstimator_;
  const ArmStateEstimator& rightEstimator_;
  ArmPriorWeights weights_;
};

// Adds the condition with weight 1 unless both weights are 0 or less; true when added.
bool attach_arm_prior(SimTK::Assembler& assembler, const ArmRecord& left, const ArmRecord& right,
                      const ArmStateEstimator& leftEstimator, const ArmStateEstimator& rightEstimator,
                      ArmPriorWeights weights);

}  // namespace kst::mocap::pico

#pragma once

// Fits the arm model to the live references with Simbody's Assembler: marker goal,
// orientation goal (weight 0.1 against the markers), clamped coordinate ranges, and
// whatever the goal-adder callback attaches. assemble() solves from the state's
// coordinates; track() warm-starts from the previous solution.
#include <functional>
#include <memory>

#include "arm_model.h"
#include "live_references.h"

namespace kst::mocap::pico {

class ArmIKSolver {
 public:
  using GoalAdder = std::function<void(SimTK::Assembler&)>;

  ArmIKSolver(const ArmModel& model, std::shared_ptr<LiveMarkersReference> markers,
              std::shared_ptr<LiveOrientationsReference> orientations, double orientationWeight, GoalAdder addGoals);
  ~ArmIKSolver();

  void setAccuracy(double accuracy) { accuracy_ = accuracy; }
  void assemble(SimTK::State& state);
  void track(SimTK::State& state);

 private:
  void setupGoals(SimTK::State& state);
  void updateGoals(const SimTK::State& state);

  const ArmModel& model_;
  std::shared_ptr<LiveMarkersReference> markersRef_;
  std::shared_ptr<LiveOrientationsReference> orientationsRef_;
  double orientationWeight_;
  GoalAdder addGoals_;
  double accuracy_ = 1e-3;
  std::unique_ptr<SimTK::Assembler> assembler_;
  SimTK::Markers* markers_ = nullptr;             // owned by the assembler
  SimTK::OrientationSensors* orientations_ = nullptr;
  SimTK::Array_<SimTK::Vec3> markerValues_;
  SimTK::Array_<SimTK::Rotation> orientationValues_;
};

}  // namespace kst::mocap::pico

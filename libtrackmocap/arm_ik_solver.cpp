/*
 * Fits the arm model by steering a Simbody Assembler towards the live marker and orientation
 * values. assemble() builds a fresh assembler and solves from the coordinates in the given state,
 * while track() pushes new values into the existing one and continues from its last solution. Both
 * load the targets for the state's time before solving and copy the result back into the caller's
 * state. The model is held by reference and must outlive the solver.
 */
#include "arm_ik_solver.h"

namespace kst::mocap::pico {

ArmIKSolver::ArmIKSolver(const ArmModel& model, std::shared_ptr<LiveMarkersReference> markers,
                         std::shared_ptr<LiveOrientationsReference> orientations, double orientationWeight,
                         GoalAdder addGoals)
    : model_(model),
      markersRef_(std::move(markers)),
      orientationsRef_(std::move(orientations)),
      orientationWeight_(orientationWeight),
      addGoals_(std::move(addGoals)) {}

// The assembler refers to the model's system: it goes first.
ArmIKSolver::~ArmIKSolver() {
  addGoals_ = nullptr;
  assembler_.reset();
}

// Rebuilding the assembler keeps goals and clamps from piling up over repeated calls; markers_ and
// orientations_ then point at the new goals, which the assembler owns.
void ArmIKSolver::setupGoals(SimTK::State& state) {
  assembler_ = std::make_unique<SimTK::Assembler>(model_.system);
  assembler_->setAccuracy(accuracy_);
  // An infinite weight makes the model's constraints hard requirements, not terms traded against
  // the goals.
  assembler_->setSystemConstraintsWeight(SimTK::Infinity);

  SimTK::Array_<double> weights;
  markersRef_->getWeights(state, weights);
  auto markers = std::make_unique<SimTK::Markers>();
  const std::vector<std::string>& markerNames = markersRef_->getNames();
  for (std::size_t i = 0; i < markerNames.size(); ++i) {
    for (const ArmMarker& m : model_.markers) {
      // weights[i] follows the reference's order, not the model's, hence the match by name; a name
      // the model lacks adds no marker.
      if (m.name == markerNames[i]) markers->addMarker(m.name, m.body, m.stationM, weights[i]);
    }
  }
  markers->defineObservationOrder(markerNames);
  markers_ = markers.get();
  assembler_->adoptAssemblyGoal(markers.release());

  orientationsRef_->getWeights(state, weights);
  auto sensors = std::make_unique<SimTK::OrientationSensors>();
  const std::vector<std::string>& sensorNames = orientationsRef_->getNames();
  for (std::size_t i = 0; i < sensorNames.size(); ++i) {
    for (const ArmOrientationSensor& o : model_.orientationSensors) {
      // The identity rotation aligns the sensor with its body frame, so the observed orientation
      // is the body's own target.
      if (o.name == sensorNames[i]) sensors->addOSensor(o.name, o.body, SimTK::Rotation(), weights[i]);
    }
  }
  sensors->defineObservationOrder(sensorNames);
  orientations_ = sensors.get();
  assembler_->adoptAssemblyGoal(sensors.release());

  for (const ClampedCoordinate& c : model_.clamped) {
    assembler_->restrictQ(c.body, SimTK::MobilizerQIndex(0), c.minRad, c.maxRad);
  }
  // Condition 0 is the system's constraints, 1 the markers, 2 the orientations.
  assembler_->setAssemblyConditionWeight(SimTK::AssemblyConditionIndex(2), orientationWeight_);
  if (addGoals_) addGoals_(*assembler_);
}

void ArmIKSolver::updateGoals(const SimTK::State& state) {
  markersRef_->getValuesAtTime(state.getTime(), markerValues_);
  markers_->moveAllObservations(markerValues_);
  orientationsRef_->getValuesAtTime(state.getTime(), orientationValues_);
  orientations_->moveAllObservations(orientationValues_);
}

namespace {
// Simbody 3.7 can keep the position kinematics of a state marked current after its q's
// are replaced wholesale, and then fails an internal check on the next realisation;
// recomputing from the instance stage on is cheap for six bodies.
void takeSolution(const SimTK::Assembler& assembler, SimTK::State& state) {
  assembler.updateFromInternalState(state);
  state.invalidateAllCacheAtOrAbove(SimTK::Stage::Instance);
}
}  // namespace

void ArmIKSolver::assemble(SimTK::State& state) {
  setupGoals(state);
  updateGoals(state);
  assembler_->initialize(state);
  assembler_->assemble();
  takeSolution(*assembler_, state);
}

void ArmIKSolver::track(SimTK::State& state) {
  if (!assembler_) {
    assemble(state);
    return;
  }
  updateGoals(state);
  // Only the time is passed: coordinates changed in state since the last solution are not read.
  assembler_->track(state.getTime());
  takeSolution(*assembler_, state);
}

}  // namespace kst::mocap::pico

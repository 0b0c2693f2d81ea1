#pragma once

// Two arms hung from one ground on Simbody, each arm's ground origin being its own
// shoulder: a ball shoulder, a pin elbow about z and a forearm rotation about the arm's
// long axis (+y left, -y right). Markers and orientation sensors are listed for the
// solver; clamped coordinates carry their ranges.
#include <memory>
#include <string>
#include <vector>

#include <Simbody.h>

namespace kst::mocap::pico {

struct ArmRecord {
  SimTK::MobilizedBody::Ball upperArm;     // "_shoulder_joint"
  SimTK::MobilizedBody::Pin ulna;          // "_elbow_flexion_joint"
  SimTK::MobilizedBody::Pin forearm;       // "_forearm_rotation_joint"
  double sign = 0.0;                       // +1 left, -1 right
};

struct ArmMarker {
  std::string name;
  SimTK::MobilizedBodyIndex body;
  SimTK::Vec3 stationM;
};

struct ArmOrientationSensor {
  std::string name;
  SimTK::MobilizedBodyIndex body;
};

struct ClampedCoordinate {
  std::string name;
  SimTK::MobilizedBodyIndex body;
  double minRad;
  double maxRad;
};

class ArmModel {
 public:
  explicit ArmModel(std::string name);
  ArmModel(const ArmModel&) = delete;
  ArmModel& operator=(const ArmModel&) = delete;

  std::string name;
  SimTK::MultibodySystem system;
  SimTK::SimbodyMatterSubsystem matter;
  std::vector<std::string> bodyNames;  // besides the ground, in build order
  std::vector<ArmMarker> markers;
  std::vector<ArmOrientationSensor> orientationSensors;
  std::vector<ClampedCoordinate> clamped;
};

// Adds one arm with its segments at the given lengths; side is "left" or "right".
ArmRecord build_arm(ArmModel& model, const std::string& side, double sign, double upperArmM, double forearmM);

// The 12-value arm state of one arm: upper arm and forearm y and z axes in the ground,
// mirrored in y for sign -1.
std::array<double, 12> arm_state(const SimTK::MobilizedBody& upperArm, const SimTK::MobilizedBody& forearm,
                                 const SimTK::State& state, double sign);

}  // namespace kst::mocap::pico

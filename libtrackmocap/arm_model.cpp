/*
 * Builds the two-arm multibody model and reads arm states back out of it. Each build_arm call
 * hangs a ball, an elbow pin and a forearm pin from the ground, then lists limits, markers and an
 * orientation sensor by body index for the solver. arm_state goes the other way, turning a posed
 * upper arm and forearm into the 12 numbers the prior scores. The sign runs through both, so the
 * right arm mirrors the left.
 */
#include "arm_model.h"

#include "mocap_constants.h"

namespace kst::mocap::pico {

namespace ac = arm_constants;

ArmModel::ArmModel(std::string modelName) : name(std::move(modelName)), matter(system) {}

namespace {
SimTK::Body::Rigid segment(double massKg, double inertia) {
  return SimTK::Body::Rigid(SimTK::MassProperties(massKg, SimTK::Vec3(0), SimTK::Inertia(inertia)));
}
}  // namespace

ArmRecord build_arm(ArmModel& model, const std::string& side, double sign, double upperArmM, double forearmM) {
  using SimTK::Rotation;
  using SimTK::Transform;
  using SimTK::Vec3;
  ArmRecord arm;
  arm.sign = sign;
  arm.upperArm = SimTK::MobilizedBody::Ball(model.matter.Ground(), Transform(),
                                            segment(ac::kUpperArmMassKg, ac::kUpperArmInertia), Transform());
  arm.ulna = SimTK::MobilizedBody::Pin(arm.upperArm, Transform(Vec3(0, sign * upperArmM, 0)),
                                       segment(ac::kUlnaMassKg, ac::kUlnaInertia), Transform());
  // Both pin frames turned about x so the pin's z lies along the arm.
  const Transform alongArm(Rotation(-sign * SimTK::Pi / 2, SimTK::XAxis));
  arm.forearm = SimTK::MobilizedBody::Pin(arm.ulna, alongArm, segment(ac::kForearmMassKg, ac::kForearmInertia),
                                          alongArm);
  for (const char* suffix : {"_upper_arm", "_ulna", "_forearm"}) model.bodyNames.push_back(side + suffix);

  // Flexion swings the forearm towards +x on both sides: about z, +y needs a negative angle (-90°
  // takes it to +x) and -y a positive one.
  const double elbowLo = sign > 0 ? -ac::kElbowFlexionMaxRad : 0.0;
  const double elbowHi = sign > 0 ? 0.0 : ac::kElbowFlexionMaxRad;
  model.clamped.push_back({side + "_elbow_flexion", arm.ulna.getMobilizedBodyIndex(), elbowLo, elbowHi});
  model.clamped.push_back({side + "_forearm_rotation", arm.forearm.getMobilizedBodyIndex(),
                           -ac::kForearmRotationMaxRad, ac::kForearmRotationMaxRad});
  // Both markers lie on the forearm pin's axis, so that pin moves neither; only the orientation
  // sensor sees its angle.
  model.markers.push_back({side + "_tracker_axis_elbow_marker", arm.forearm.getMobilizedBodyIndex(), Vec3(0)});
  model.markers.push_back({side + "_wrist_marker", arm.forearm.getMobilizedBodyIndex(), Vec3(0, sign * forearmM, 0)});
  model.orientationSensors.push_back({side + "_forearm", arm.forearm.getMobilizedBodyIndex()});
  return arm;
}

// The state must be realized to the Position stage before body rotations are read.
std::array<double, 12> arm_state(const SimTK::MobilizedBody& upperArm, const SimTK::MobilizedBody& forearm,
                                 const SimTK::State& state, double sign) {
  // Through quaternions so each column is a unit vector.
  const SimTK::Rotation u(upperArm.getBodyRotation(state).convertRotationToQuaternion());
  const SimTK::Rotation f(forearm.getBodyRotation(state).convertRotationToQuaternion());
  std::array<double, 12> x;
  const SimTK::Rotation* rotations[2] = {&u, &f};
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < 3; ++i) x[6 * r + 3 * c + i] = rotations[r]->asMat33()(i, c + 1);
    }
  }
  // The mirror image in y of a right arm is a left arm: one prior serves both.
  constexpr double kMirror[12] = {-1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1};
  // Mirroring negates x and z of each y axis but only y of each z axis, since the y axis itself
  // reverses.
  if (sign < 0) {
    for (int i = 0; i < 12; ++i) x[i] *= kMirror[i];
  }
  return x;
}

}  // namespace kst::mocap::pico

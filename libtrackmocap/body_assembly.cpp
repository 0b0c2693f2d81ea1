/*
 * Moves tracker poses into a chest-centred frame for the arm solve, then turns the solved arms and
 * the glove hands into the bytes of a 64-joint body. One of the build_body_frame functions makes
 * the record, catch_up_arm picks the arm pose to show, assemble_arm_body sets both arms on the 24
 * entries, assemble_arm_joints writes them out and hang_hand adds the hands last. State kept
 * between frames belongs to the caller: the heading and one ArmCatchUp per side. Entry numbers
 * index the 24-slot body, joint numbers the 64-joint one.
 */
#include "body_assembly.h"

#include <cmath>
#include <cstring>

#include "mocap_constants.h"

namespace kst::mocap {

namespace {

// Measured from entry 9, the zero row; the foot entries 10 and 11 sit about 1.25 m below it.
constexpr double kDefaultBodyM[24][3] = {
    {0.000230125, 0, -0.317179172},           {-0.017361751, 0.061987256, -0.404308783},
    {-0.017361751, -0.061987256, -0.404308783}, {-0.03379113, 0, -0.199006081},
    {-0.014746033, 0.10316338, -0.786326272},  {-0.014746033, -0.10316338, -0.786326272},
    {-0.013422547, 0, -0.0601927},             {-0.051882656, 0.118518279, -1.193873128},
    {-0.051882656, -0.118518279, -1.193873128}, {0, 0, 0},
    {0.066524279, 0.151072307, -1.249984688},  {0.066524279, -0.151072307, -1.249984688},
    {-0.038864093, 0, 0.215350135},            {-0.022750897, 0.081077943, 0.113036175},
    {-0.022750897, -0.081077943, 0.113036175}, {0.006459435, 0, 0.286600353},
    {-0.025, 0.189382668, 0.115},              {-0.025, -0.189382668, 0.115},
    {-0.076341128, 0.427669352, 0.119621937},  {-0.076341128, -0.427669352, 0.119621937},
    {-0.230142262, 0.684298883, 0.05679345},   {-0.230142262, -0.684298883, 0.05679345},
    {-0.243280643, 0.773987179, 0.046933969},  {-0.243280643, -0.773987179, 0.046933969}};

// Entries that turn with the upper body in half-body mode; the legs stay put.
constexpr int kUpperBodyEntries[] = {3, 6, 9, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
constexpr int kLeftFootEntry = 10;
constexpr int kRightFootEntry = 11;
constexpr int kLeftArmEntries[3] = {16, 18, 20};
constexpr int kRightArmEntries[3] = {17, 19, 21};

// Hand frame joint -> left body joint, right body joint.
constexpr int kHandTable[21][3] = {{16, 10, 39}, {0, 15, 44},  {1, 16, 45},  {2, 17, 46},  {17, 18, 47},
                                   {3, 19, 48},  {4, 20, 49},  {5, 21, 50},  {18, 22, 51}, {6, 23, 52},
                                   {7, 24, 53},  {8, 25, 54},  {19, 26, 55}, {9, 27, 56},  {10, 28, 57},
                                   {11, 29, 58}, {20, 30, 59}, {12, 31, 60}, {13, 32, 61}, {14, 33, 62},
                                   {21, 34, 63}};
constexpr int kHandRoot = 16;
constexpr int kLeftWristJoint = 9, kLeftHandJoint = 10, kLeftMiddleNearJoint = 23;
constexpr int kRightWristJoint = 38, kRightHandJoint = 39, kRightMiddleNearJoint = 52;

Pose reExpress(const Eigen::Vector3d& pc, const Eigen::Quaterniond& qcInv, const Eigen::Vector3d& p,
               const Eigen::Quaterniond& q, bool valid) {
  Pose out;
  out.positionM = qcInv * (p - pc);
  out.orientation = qcInv * safeNormalized(q);
  out.valid = valid;
  return out;
}

struct Joint {
  Eigen::Vector3d positionM;
  Eigen::Quaterniond orientation;  // w, x, y, z in bytes
};

// Eigen's constructor takes w first, as the bytes do, but Eigen stores x, y, z, w, so the
// coefficients cannot be copied in one block.
Joint readJoint(const BodyBytes& body, int k) {
  float f[7];
  std::memcpy(f, body.data() + constants::kJointsOffset + constants::kJointBytes * k, sizeof f);
  return {Eigen::Vector3d(f[0], f[1], f[2]), Eigen::Quaterniond(f[3], f[4], f[5], f[6])};
}

void writeJoint(BodyBytes& body, int k, const float (&positionM)[3], const float (&wxyz)[4]) {
  std::uint8_t* at = body.data() + constants::kJointsOffset + constants::kJointBytes * k;
  std::memcpy(at, positionM, 12);
  std::memcpy(at + 12, wxyz, 16);
}

void writeJoint(BodyBytes& body, int k, const Eigen::Vector3d& p, const Eigen::Quaterniond& q) {
  const float position[3] = {float(p.x()), float(p.y()), float(p.z())};
  const float wxyz[4] = {float(q.w()), float(q.x()), float(q.y()), float(q.z())};
  writeJoint(body, k, position, wxyz);
}

Eigen::Vector3d handPosition(const protocol::TavelinJoint& j) {
  return Eigen::Vector3d(j.positionM[0], j.positionM[1], j.positionM[2]);
}
Eigen::Quaterniond handOrientation(const protocol::TavelinJoint& j) {
  return Eigen::Quaterniond(j.orientationWxyz[0], j.orientationWxyz[1], j.orientationWxyz[2],
                            j.orientationWxyz[3]);
}

// Carries the hand's joints rigidly to the wrist, with the hand's root landing on the wrist
// position. The wrist rotation must still be the arm's: after a success it holds the hand's, and a
// second hand would turn from that. On failure the hand joints keep what the loop wrote.
bool hangHand(BodyBytes& body, const protocol::TavelinPayload& hand, int column, int wristJoint, int handJoint,
              int middleNearJoint) {
  const Joint wrist = readJoint(body, wristJoint);
  const Eigen::Quaterniond qw = safeNormalized(wrist.orientation);
  const Eigen::Vector3d pr = handPosition(hand.joints[kHandRoot]);
  bool finite = true;
  for (const auto& row : kHandTable) {
    const protocol::TavelinJoint& j = hand.joints[row[0]];
    const Eigen::Quaterniond q = handOrientation(j);
    writeJoint(body, row[column], wrist.positionM + qw * (handPosition(j) - pr), safeNormalized(qw * q));
    // Checked before normalising, which would hang a rotation no float holds as the identity.
    finite = finite && q.coeffs().allFinite() && joint_finite(body, row[column]);
  }
  // The wrist joint stays as the arm left it, so another hand can be hung in this one's place.
  if (!finite) return false;
  // The root's row wrote the hand joint at the wrist position; now the wrist takes its rotation,
  // and the hand joint moves out to where middleNearJoint is.
  const Joint handJ = readJoint(body, handJoint);
  const Joint middle = readJoint(body, middleNearJoint);
  writeJoint(body, wristJoint, wrist.positionM, handJ.orientation);
  writeJoint(body, handJoint, middle.positionM, handJ.orientation);
  return true;
}

}  // namespace

// Checks the floats as written, so a position that overflowed to infinity when narrowed from
// double is caught here.
bool joint_finite(const BodyBytes& body, int joint) {
  float f[constants::kJointBytes / 4];
  std::memcpy(f, body.data() + constants::kJointsOffset + constants::kJointBytes * joint, sizeof f);
  for (float v : f) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

const std::array<BodyJointSlot, 24>& defaultBody() {
  static const std::array<BodyJointSlot, 24> body = [] {
    std::array<BodyJointSlot, 24> b;
    for (int i = 0; i < 24; ++i) {
      b[i].bodyJointIndex = kBodyJointOfEntry[i];
      b[i].positionM = Eigen::Vector3d(kDefaultBodyM[i][0], kDefaultBodyM[i][1], kDefaultBodyM[i][2]);
      b[i].orientation = Eigen::Quaterniond::Identity();
    }
    return b;
  }();
  return body;
}

BodyFrameRecord build_body_frame_full(const DecodedTrackers& decoded, const Pose& headset,
                                      const TrackerSlot& leftTracker, const TrackerSlot& rightTracker) {
  const BodyJointSlot& chest = decoded.body[constants::kChestEntry];
  // Turning a vector needs a unit quaternion; sources may send them off unit length.
  const Eigen::Quaterniond qcInv = safeNormalized(chest.orientation).conjugate();
  BodyFrameRecord r;
  r.body = decoded.body;
  r.headset = reExpress(chest.positionM, qcInv, headset.positionM, headset.orientation, true);
  r.leftWrist = reExpress(chest.positionM, qcInv, leftTracker.positionM, leftTracker.orientation, leftTracker.tracked);
  // The offset runs along the wrist's own y, +y left and -y right like the arm model's long axis,
  // so the wrist's rotation must turn it first.
  r.leftWrist.positionM += r.leftWrist.orientation * Eigen::Vector3d(0, constants::kWristOffsetFullM, 0);
  r.rightWrist =
      reExpress(chest.positionM, qcInv, rightTracker.positionM, rightTracker.orientation, rightTracker.tracked);
  r.rightWrist.positionM += r.rightWrist.orientation * Eigen::Vector3d(0, -constants::kWristOffsetFullM, 0);
  return r;
}

BodyFrameRecord build_body_frame_half(HeadingReference& heading, const Pose& headset,
                                      const TrackerSlot& leftTracker, const TrackerSlot& rightTracker) {
  const Eigen::Quaterniond qhInv = headset.orientation.conjugate();
  // Both wrists get this same fixed shift along the headset's axes, whichever way the wrists turn.
  const Eigen::Vector3d offset(constants::kHalfWristOffsetXM, 0, constants::kHalfWristOffsetZM);
  BodyFrameRecord r;
  r.leftWrist = reExpress(headset.positionM, qhInv, leftTracker.positionM, leftTracker.orientation, leftTracker.tracked);
  r.leftWrist.positionM += offset;
  r.rightWrist =
      reExpress(headset.positionM, qhInv, rightTracker.positionM, rightTracker.orientation, rightTracker.tracked);
  r.rightWrist.positionM += offset;
  // Captured once and kept: later frames measure the headset's turn from this yaw, so a level
  // headset at 50° after a capture at 30° reads 20°. A new heading needs captured set back to
  // false.
  if (!heading.captured) {
    const Eigen::Vector3d x = headset.orientation * Eigen::Vector3d::UnitX();
    double yaw;
    // Looking almost straight up or down, the x axis has hardly any horizontal part and its yaw is
    // mostly noise. The y axis then serves: for a 90° yaw it is (-1, 0), and atan2(1, 0) gives 90°
    // again.
    if (x.x() * x.x() + x.y() * x.y() > constants::kHeadingAxisMin) {
      yaw = std::atan2(x.y(), x.x());
    } else {
      const Eigen::Vector3d y = headset.orientation * Eigen::Vector3d::UnitY();
      yaw = std::atan2(-y.x(), y.y());
    }
    heading.yawInverse = Eigen::Quaterniond(Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ())).conjugate();
    heading.captured = true;
  }
  r.headset.positionM.setZero();
  r.headset.orientation = safeNormalized(heading.yawInverse * headset.orientation);
  r.headset.valid = true;
  r.body = defaultBody();
  return r;
}

void catch_up_arm(ArmCatchUp& side, const Pose& wrist, const pico::ArmOutput& solved) {
  // While the wrist is lost, the shown arm freezes and the side is marked to ease back in.
  if (!wrist.valid) {
    side.catchingUp = true;
    return;
  }
  if (!side.catchingUp) {
    side.smoothed = solved;
    return;
  }
  pico::ArmOutput& s = side.smoothed;
  bool reached[3];
  for (int k = 0; k < 3; ++k) {
    // Rotations go first because the positions below hang on them. At 2° a frame, a 50° gap to a
    // still target takes about 25 frames.
    s[k].orientation = turnToward(s[k].orientation, solved[k].orientation, constants::kCatchUpStepRad, reached[k]);
  }
  // Segments keep the solved lengths while they turn.
  s[0].positionM = solved[0].positionM;
  // Takes the solved bone vector into the solved segment's own axes, then out along the eased
  // rotation, so its direction changes but not its length.
  s[1].positionM = s[0].positionM + s[0].orientation * (solved[0].orientation.conjugate() *
                                                         (solved[1].positionM - solved[0].positionM));
  s[2].positionM = s[1].positionM + s[1].orientation * (solved[1].orientation.conjugate() *
                                                         (solved[2].positionM - solved[1].positionM));
  // All three must arrive before the side goes back to passing the solve straight through; ending
  // earlier would make a lagging segment jump.
  if (reached[0] && reached[1] && reached[2]) {
    s = solved;
    side.catchingUp = false;
  }
}

ArmBodyRecord assemble_arm_body(bool fullBody, const DecodedTrackers& decoded, const BodyFrameRecord& record,
                                const ArmCatchUp& left, const ArmCatchUp& right) {
  std::array<BodyJointSlot, 24> source;
  if (fullBody) {
    source = decoded.body;
  } else {
    source = record.body;
    const Eigen::Quaterniond q0 = safeNormalized(record.headset.orientation);
    const Eigen::Vector3d d0 = source[0].positionM;
    // Entry 0 is the pivot, so it turns in place while the legs keep their default pose.
    source[0].orientation = q0;
    for (int e : kUpperBodyEntries) {
      source[e].positionM = d0 + q0 * (defaultBody()[e].positionM - d0);
      source[e].orientation = q0;
    }
    // The feet have not turned, so for the default body the midpoint is about (0.067, 0, -1.25),
    // and subtracting it lifts the body by 1.25 m.
    const Eigen::Vector3d feetMid = 0.5 * (source[kLeftFootEntry].positionM + source[kRightFootEntry].positionM);
    for (auto& e : source) e.positionM -= feetMid;
  }
  // Read after the shift, so the arms, given in the chest frame, land on the moved body.
  const Eigen::Vector3d pc = source[constants::kChestEntry].positionM;
  const Eigen::Quaterniond qc = safeNormalized(source[constants::kChestEntry].orientation);
  for (int k = 0; k < 3; ++k) {
    for (const auto& [entries, arm] : {std::pair{kLeftArmEntries, &left}, std::pair{kRightArmEntries, &right}}) {
      BodyJointSlot& slot = source[entries[k]];
      const pico::ArmJointEntry& a = arm->smoothed[k];
      slot.positionM = qc * a.positionM + pc;
      slot.orientation = safeNormalized(qc * a.orientation);
      slot.bodyJointIndex = a.bodyJointIndex;
    }
  }
  ArmBodyRecord out;
  // Only the pose goes on; assemble_arm_joints finds the joint number from the entry's place.
  for (int i = 0; i < 24; ++i) {
    const BodyJointSlot& s = source[i];
    out[i] = {{float(s.positionM.x()), float(s.positionM.y()), float(s.positionM.z())},
              {float(s.orientation.w()), float(s.orientation.x()), float(s.orientation.y()),
               float(s.orientation.z())}};
  }
  return out;
}

void assemble_arm_joints(const ArmBodyRecord& armBody, BodyBytes& body) {
  // Wipes the hands too, so they can be hung only after this.
  body.fill(0);
  for (int i = 0; i < 24; ++i) writeJoint(body, kBodyJointOfEntry[i], armBody[i].positionM, armBody[i].orientationWxyz);
}

// Needs the wrist joint already written by assemble_arm_joints. The 1 and 2 pick the left or right
// column of kHandTable; any side but 0 counts as right.
bool hang_hand(BodyBytes& body, int side, const protocol::TavelinPayload& hand) {
  return side == 0 ? hangHand(body, hand, 1, kLeftWristJoint, kLeftHandJoint, kLeftMiddleNearJoint)
                   : hangHand(body, hand, 2, kRightWristJoint, kRightHandJoint, kRightMiddleNearJoint);
}

}  // namespace kst::mocap

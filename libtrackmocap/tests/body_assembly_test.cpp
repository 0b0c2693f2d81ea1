/*
 * Checks the way from tracker poses to body bytes. Headset and wrists are first expressed in the
 * chest's frame or, for half a body, in a heading frame. Solved arms then pass through a catch-up
 * stage, and hands are hung at the wrists in the packed body. HeadingReference and ArmCatchUp
 * carry state from call to call, so the tests using them depend on the order of their calls. The
 * rotations are mostly simple enough to work out the expected values by hand.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "body_assembly.h"
#include "glove_hand_skeleton.h"

namespace kst::mocap {
namespace {

// Eigen's angle-axis expects a unit axis. Normalising here lets callers pass axes such as {1, 2,
// 3}.
Eigen::Quaterniond about(double deg, const Eigen::Vector3d& axis) {
  return Eigen::Quaterniond(Eigen::AngleAxisd(deg * M_PI / 180.0, axis.normalized()));
}

TEST(BodyAssembly, FullBodyWristSitsOffTheTrackerInTheChestFrame) {
  DecodedTrackers d;
  for (int i = 0; i < 24; ++i) d.body[i] = defaultBody()[i];
  const Eigen::Quaterniond chest = about(30, {0, 0, 1});
  d.body[9].positionM = Eigen::Vector3d(1, 2, 1.5);
  d.body[9].orientation = chest;
  const TrackerSlot left{d.body[9].positionM + chest * Eigen::Vector3d(0.10, 0, 0), chest, true};
  // Same pose as the left tracker but not valid: the position is still computed and only the flag
  // differs.
  const TrackerSlot right{d.body[9].positionM + chest * Eigen::Vector3d(0.10, 0, 0), chest, false};
  const BodyFrameRecord r = build_body_frame_full(d, Pose{Eigen::Vector3d(1, 2, 2), chest, true}, left, right);
  // Both trackers sit 0.10 along the chest's x axis, so the 0.13 in y is purely the step from
  // tracker to wrist, with its sign set by the side.
  EXPECT_TRUE(r.leftWrist.positionM.isApprox(Eigen::Vector3d(0.10, 0.13, 0), 1e-12));
  EXPECT_TRUE(r.rightWrist.positionM.isApprox(Eigen::Vector3d(0.10, -0.13, 0), 1e-12));
  EXPECT_TRUE(r.leftWrist.valid);
  EXPECT_FALSE(r.rightWrist.valid);
  // The headset is 0.5 above the chest on the axis of the chest's turn, so the 30 degrees do not
  // show.
  EXPECT_TRUE(r.headset.positionM.isApprox(Eigen::Vector3d(0, 0, 0.5), 1e-12));
}

TEST(BodyAssembly, HalfBodyHeadingIsCapturedOnce) {
  HeadingReference heading;
  const TrackerSlot wrist{Eigen::Vector3d(0.3, 0.2, 1.5), about(10, {1, 0, 0}), true};
  const Pose head0{Eigen::Vector3d(0, 0, 1.6), about(40, {0, 0, 1}), true};
  // The first call stores the head's yaw of 40 degrees as the reference, so this frame's headset
  // comes out unturned.
  const BodyFrameRecord r0 = build_body_frame_half(heading, head0, wrist, wrist);
  EXPECT_TRUE(heading.captured);
  EXPECT_NEAR(angleBetween(r0.headset.orientation, Eigen::Quaterniond::Identity()), 0.0, 1e-9);
  // head0 is a pure yaw, so its conjugate equals the inverse heading and can stand in for it in
  // the expected value.
  EXPECT_TRUE(r0.leftWrist.positionM.isApprox(
      head0.orientation.conjugate() * (wrist.positionM - head0.positionM) + Eigen::Vector3d(0.1, 0, 0.11)));
  const Pose head1{Eigen::Vector3d(0, 0, 1.6), about(70, {0, 0, 1}), true};
  const BodyFrameRecord r1 = build_body_frame_half(heading, head1, wrist, wrist);
  // The reference stays at 40 degrees, so a head at 70 shows the difference of 30. A heading
  // captured anew would give zero.
  EXPECT_NEAR(angleBetween(r1.headset.orientation, Eigen::Quaterniond::Identity()), 30 * M_PI / 180, 1e-9);
  // Looking straight down: heading from the y axis instead.
  HeadingReference down;
  // The 90 degree pitch points the head's x axis straight down, leaving no horizontal part to take
  // a heading from. The y axis is not moved by that pitch and still shows the 50 degrees.
  const Pose headDown{Eigen::Vector3d::Zero(), about(50, {0, 0, 1}) * about(90, {0, 1, 0}), true};
  build_body_frame_half(down, headDown, wrist, wrist);
  EXPECT_NEAR(angleBetween(down.yawInverse, about(-50, {0, 0, 1})), 0.0, 1e-6);
}

// A straight arm turned as a whole about a fixed shoulder: all three joints share one orientation,
// and the bones of 0.24 and 0.29 run along its y axis.
pico::ArmOutput armAt(double turnDeg) {
  const Eigen::Quaterniond q = about(turnDeg, {0, 0, 1});
  pico::ArmOutput a;
  a[0] = {7, Eigen::Vector3d(-0.025, 0.19, 0.115), q};
  a[1] = {8, a[0].positionM + q * Eigen::Vector3d(0, 0.24, 0), q};
  a[2] = {9, a[1].positionM + q * Eigen::Vector3d(0, 0.29, 0), q};
  return a;
}

TEST(BodyAssembly, ArmCatchesUpTwoDegreesPerFrameAfterADropout) {
  ArmCatchUp side;
  const Pose valid{Eigen::Vector3d::Zero(), Eigen::Quaterniond::Identity(), true};
  Pose dropped = valid;
  dropped.valid = false;
  // The first valid frame is taken over as it is. The dropped one then holds the arm at 0 degrees
  // although 5 is offered, and marks it for catching up.
  catch_up_arm(side, valid, armAt(0));
  catch_up_arm(side, dropped, armAt(5));
  EXPECT_TRUE(side.catchingUp);
  EXPECT_NEAR(angleBetween(side.smoothed[0].orientation, Eigen::Quaterniond::Identity()), 0.0, 1e-12);
  const pico::ArmOutput target = armAt(20);
  for (int frame = 1; frame <= 10; ++frame) {
    catch_up_arm(side, valid, target);
    const double left = angleBetween(side.smoothed[1].orientation, target[1].orientation);
    // The gap of 20 degrees closes by 2 per frame: 14 are left after frame 3, and none after frame
    // 10, which ends the catch-up.
    EXPECT_NEAR(left, (20 - 2 * frame) * M_PI / 180, 1e-5) << frame;
    // The forearm keeps its length on the way. Blending the joint positions in a straight line
    // would shorten it.
    EXPECT_NEAR((side.smoothed[2].positionM - side.smoothed[1].positionM).norm(), 0.29, 1e-12);
    EXPECT_EQ(side.catchingUp, frame < 10) << frame;
  }
  // On arrival the target itself is taken over, so the match is exact.
  EXPECT_EQ(side.smoothed[2].positionM, target[2].positionM);
  // With the catch-up over, a jump of 20 degrees passes in one frame. The limit applies only after
  // a dropout.
  catch_up_arm(side, valid, armAt(40));
  EXPECT_NEAR(angleBetween(side.smoothed[0].orientation, about(40, {0, 0, 1})), 0.0, 1e-12);
}

// Sources may send quaternions off unit length: only their direction turns the wrists and arms.
TEST(BodyAssembly, ChestAndTrackerQuaternionsTurnAsTheirUnitQuaternions) {
  DecodedTrackers unit;
  for (int i = 0; i < 24; ++i) unit.body[i] = defaultBody()[i];
  unit.body[9].positionM = Eigen::Vector3d(1, 2, 1.5);
  unit.body[9].orientation = about(30, {0, 0, 1});
  const TrackerSlot left{Eigen::Vector3d(1.1, 2.4, 1.3), about(80, {1, 0, 0}), true};
  const TrackerSlot right{Eigen::Vector3d(1.1, 1.6, 1.3), about(-70, {1, 1, 0}), true};
  const Pose headset{Eigen::Vector3d(1, 2, 2), Eigen::Quaterniond::Identity(), true};
  const ArmCatchUp arm{false, armAt(10)};
  const BodyFrameRecord r = build_body_frame_full(unit, headset, left, right);
  const ArmBodyRecord body = assemble_arm_body(true, unit, r, arm, arm);
  // The squared length at 1e30 is 1e60, which fits a double but not a float, so the norm has to be
  // taken in double.
  for (const double scale : {2.0, 1e-20, 1e30}) {
    DecodedTrackers scaled = unit;
    scaled.body[9].orientation.coeffs() *= scale;
    TrackerSlot l = left, rt = right;
    l.orientation.coeffs() *= scale;
    rt.orientation.coeffs() *= scale;
    const BodyFrameRecord rs = build_body_frame_full(scaled, headset, l, rt);
    EXPECT_TRUE(rs.leftWrist.positionM.isApprox(r.leftWrist.positionM, 1e-9)) << scale;
    EXPECT_TRUE(rs.rightWrist.positionM.isApprox(r.rightWrist.positionM, 1e-9)) << scale;
    const ArmBodyRecord bs = assemble_arm_body(true, scaled, rs, arm, arm);
    for (int entry : {16, 17, 18, 19, 20, 21}) {
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(bs[entry].positionM[k], body[entry].positionM[k], 1e-6) << scale << " " << entry;
      }
    }
  }
}

TEST(BodyAssembly, HandAtItsRootHangsEveryJointAtTheWrist) {
  ArmBodyRecord arm{};
  const Eigen::Quaterniond qw = about(35, {1, 2, 3});
  arm[20] = {{0.4f, 0.5f, 0.6f}, {float(qw.w()), float(qw.x()), float(qw.y()), float(qw.z())}};
  protocol::TavelinPayload hand{};
  const Eigen::Quaterniond qr = about(20, {0, 1, 0});
  // Every joint shares the root's position, so the offsets from the root vanish and each joint
  // lands on the wrist. The orientation does not cancel: it becomes the wrist's turn followed by
  // the joint's own, qw * qr.
  for (auto& j : hand.joints) j = {{0.01f, 0.02f, 0.03f}, {float(qr.w()), float(qr.x()), float(qr.y()), float(qr.z())}};
  BodyBytes body;
  assemble_arm_joints(arm, body);
  EXPECT_TRUE(hang_hand(body, 0, hand));
  EXPECT_TRUE(hang_hand(body, 1, protocol::TavelinPayload{}));
  const Eigen::Quaterniond expected = qw * qr;
  for (int joint : {9, 10, 15, 18, 22, 23, 26, 30, 34}) {
    float f[7];
    // After 8 leading bytes each joint takes 28, seven floats with w first in the quaternion, so
    // joint 9 starts at byte 260.
    std::memcpy(f, body.data() + 8 + 28 * joint, sizeof f);
    EXPECT_NEAR(f[0], 0.4f, 1e-6) << joint;
    EXPECT_NEAR(f[2], 0.6f, 1e-6) << joint;
    EXPECT_NEAR(angleBetween(Eigen::Quaterniond(f[3], f[4], f[5], f[6]), expected), 0.0, 1e-5) << joint;
  }
  // A zero right hand, finite, hangs and never puts a non-finite number into the body.
  for (std::size_t i = 8 + 28 * 35; i < 8 + 28 * 64; i += 4) {
    // The loop covers joints 35 to 63, bytes 988 up to 1800, one float at a time.
    float v;
    std::memcpy(&v, body.data() + i, 4);
    ASSERT_TRUE(std::isfinite(v)) << i;
  }
}

}  // namespace
}  // namespace kst::mocap

/*
 * Checks how a raw glove payload becomes joystick values, button bits, hold flags and a frame of
 * hand joints. The first tests are tables of raw numbers with their expected results. The last two
 * follow glove_to_hand_frame, which also updates the skeleton passed to it: without a usable
 * forearm sensor the default hand stays, with one the joints are rebased onto the hand root.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "glove_hand_skeleton.h"

namespace kst::mocap {
namespace {

TEST(GloveHandSkeleton, JoystickMapping) {
  struct Case {
    // Rest is 1650 and the ends are 0 and 3300. A raw 1980 still gives zero, and 2145, 30 percent
    // of the way out, gives only 0.074, so the output grows from zero past the dead zone. The y
    // axis has its sign reversed.
    std::int16_t raw;
    float x, y;
  } const kCases[] = {
      {1650, 0.0f, 0.0f}, {3300, 1.0f, -1.0f}, {0, -1.0f, 1.0f}, {1980, 0.0f, 0.0f}, {2145, 0.0740741f, -0.0740741f},
  };
  for (const Case& c : kCases) {
    EXPECT_NEAR(joystickAxis(c.raw, false), c.x, 1e-6) << c.raw;
    EXPECT_NEAR(joystickAxis(c.raw, true), c.y, 1e-6) << c.raw;
  }
}

TEST(GloveHandSkeleton, ButtonBitsAndHoldFlags) {
  struct Case {
    // Bit 0 is set in each case. A first button of 0 adds 0x02, a second of 0 adds 0x08, and a
    // third of 0 or 2 adds 0x04, so {1, 1, 2} gives 0x05.
    std::int16_t b1, b2, b3;
    std::uint8_t bits;
  } const kButtons[] = {{1, 1, 1, 0x01}, {0, 0, 0, 0x0F}, {1, 0, 1, 0x09}, {1, 1, 2, 0x05}, {0, 1, 1, 0x03}};
  for (const Case& c : kButtons) {
    protocol::Glove2DataPayload g{};
    g.firstButton = c.b1;
    g.secondButton = c.b2;
    g.thirdButton = c.b3;
    g.joystickXRaw = 2145;
    g.joystickYRaw = 1650;
    const GloveBlock block = glove_block(g);
    EXPECT_EQ(block[0], c.bits);
    float x, y;
    // The floats start at bytes 1 and 5, right behind the bits and unaligned, so they are copied
    // out.
    std::memcpy(&x, block.data() + 1, 4);
    std::memcpy(&y, block.data() + 5, 4);
    EXPECT_NEAR(x, 0.0740741f, 1e-6);
    EXPECT_EQ(y, 0.0f);
  }
  struct Status {
    // Decimal digits carry the flags: the tens give fineHold and the hundreds hold, whatever the
    // sign. The forearm counts as valid only with a positive thousand, so -1110 holds but is not
    // valid.
    std::int16_t status;
    bool fineHold, hold, forearmValid;
  } const kStatus[] = {{1110, true, true, true},  {1010, true, false, true}, {1100, false, true, true},
                       {110, true, true, false},  {-1110, true, true, false}, {1000, false, false, true}};
  for (const Status& s : kStatus) {
    protocol::Glove2DataPayload g{};
    g.sensors[15].status = s.status;
    const GloveHoldFlags flags = glove_hold_flags(g);
    EXPECT_EQ(flags.fineHold, s.fineHold) << s.status;
    EXPECT_EQ(flags.hold, s.hold) << s.status;
    GloveHandSkeleton skeleton = GloveHandSkeleton::defaultHand(0);
    glove_to_hand_frame(skeleton, g);
    EXPECT_EQ(skeleton.joints[15].valid, s.forearmValid) << s.status;
  }
}

TEST(GloveHandSkeleton, ZeroGloveGivesTheDefaultHandsMirroredInY) {
  for (int side : {0, 1}) {
    GloveHandSkeleton skeleton = GloveHandSkeleton::defaultHand(side);
    const protocol::TavelinPayload frame = glove_to_hand_frame(skeleton, protocol::Glove2DataPayload{});
    const float y = side == 0 ? 1.0f : -1.0f;
    EXPECT_FALSE(skeleton.rebased);
    const protocol::TavelinJoint& middleTip = frame.joints[19];
    // The bones of the straight middle finger add up to 0.162195 along y, and side 1 has the sign
    // reversed.
    EXPECT_NEAR(middleTip.positionM[1], y * (0.07557f + 0.04257f + 0.024915f + 0.01914f), 1e-6);
    EXPECT_NEAR(frame.joints[15].positionM[1], -y * 0.22f, 1e-6);
    EXPECT_EQ(frame.joints[16].positionM[0], 0.0f);
    for (const auto& j : frame.joints) EXPECT_EQ(j.orientationWxyz[0], 1.0f);
  }
}

TEST(GloveHandSkeleton, ForearmSensorRebasesOntoTheHandRoot) {
  // Forearm turned 90° about z, every finger straight: after the rebase the hand root is
  // the origin and the forearm's frame is the reference, so fingers point along +x.
  protocol::Glove2DataPayload g{};
  g.stamp = 77;
  for (auto& s : g.sensors) s = {10000, 0, 0, 0, 1000, 0};
  // Sensor quaternions are scaled by 10000 with w first: 0.7071 in w and z is a 90 degree turn
  // about z.
  g.sensors[15] = {7071, 0, 0, 7071, 1000, 0};
  GloveHandSkeleton skeleton = GloveHandSkeleton::defaultHand(0);
  const protocol::TavelinPayload frame = glove_to_hand_frame(skeleton, g);
  EXPECT_TRUE(skeleton.rebased);
  EXPECT_EQ(frame.header, 77u);
  EXPECT_NEAR(frame.joints[16].positionM[0], 0.0f, 1e-6);
  EXPECT_NEAR(frame.joints[16].positionM[1], 0.0f, 1e-6);
  EXPECT_NEAR(frame.joints[6].positionM[0], 0.07557f, 1e-5);
  EXPECT_NEAR(frame.joints[6].positionM[1], 0.0f, 1e-5);
  EXPECT_NEAR(frame.joints[6].orientationWxyz[0], 0.7071f, 1e-4);
  // Seen from the forearm, an unturned finger is turned back by 90 degrees, hence the negative z.
  EXPECT_NEAR(frame.joints[6].orientationWxyz[3], -0.7071f, 1e-4);
}

}  // namespace
}  // namespace kst::mocap

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "mocap_pico_impl.h"
#include "support/scripted_arm.h"
#include "support/tracker_scene.h"

namespace kst::mocap {
namespace {

using testing::ScriptedEnvironment;
using testing::TrackerScene;

struct Joint {
  Eigen::Vector3d positionM;
  Eigen::Quaterniond orientation;
};

Joint jointOf(const protocol::MocapFrame& f, int k) {
  float v[7];
  std::memcpy(v, f.body + 8 + 28 * k, sizeof v);
  return {Eigen::Vector3d(v[0], v[1], v[2]), Eigen::Quaterniond(v[3], v[4], v[5], v[6])};
}

std::uint32_t crcFromOne(const std::uint8_t* data, std::size_t n, std::uint32_t init, std::uint32_t finalXor) {
  std::uint32_t crc = init;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc ^ finalXor;
}

pico::ArmOutput fixedArm(int side) {
  const double s = side == 0 ? 1.0 : -1.0;
  const int base = side == 0 ? 7 : 36;
  pico::ArmOutput a;
  for (int k = 0; k < 3; ++k) {
    a[k] = {base + k, Eigen::Vector3d(-0.025, s * (0.19 + 0.25 * k), 0.115), Eigen::Quaterniond::Identity()};
  }
  return a;
}

// A pipeline on a scripted solve that holds both arms still.
struct ScriptedPipeline {
  ScriptedPipeline() : impl(env.make()) {
    env.arm->left = fixedArm(0);
    env.arm->right = fixedArm(1);
  }
  // Frames until the wrist trackers are chosen (the twelfth decides).
  void selectWrists(TrackerScene s) {
    for (int i = 0; i < 12; ++i, s.timeMs += 11) impl.setTrackerPose(s.encode());
  }

  ScriptedEnvironment env;
  MocapPicoApi::Impl impl;
};

class MocapPipeline : public ::testing::Test, protected ScriptedPipeline {};

TEST_F(MocapPipeline, FrameBeforeAnyBodyIsZeroButFramedAndTimed) {
  const protocol::MocapFrame f = impl.motionFrame();
  std::uint64_t timeUs;
  std::memcpy(&timeUs, f.body, 8);
  EXPECT_EQ(timeUs, static_cast<std::uint64_t>(env.wallTicks / 10));
  for (std::size_t i = 8; i < 1850; ++i) ASSERT_EQ(f.body[i], 0) << i;
  EXPECT_EQ(f.sync[0], 0xAA);
  EXPECT_EQ(f.length, 1850);
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&f);
  EXPECT_EQ(f.crc, crcFromOne(raw, 1856, 1u, 0u));
  EXPECT_NE(f.crc, crcFromOne(raw, 1856, 0xFFFFFFFFu, 0xFFFFFFFFu));
  int left, right;
  EXPECT_FALSE(impl.wristTrackerIndices(left, right));
  EXPECT_EQ(left, -1);
  EXPECT_EQ(right, -1);
}

TEST_F(MocapPipeline, TrackerTimeStamping) {
  struct Case {
    const char* name;
    std::uint32_t lastMs;
    std::uint32_t payloadMs;
    std::int64_t wallMs;
    std::uint32_t expected;
  } const kCases[] = {
      {"zero takes the wall clock", 500, 0, 9000, 9000},
      {"a repeat takes the wall clock", 500, 500, 9000, 9000},
      {"a repeat with the clock behind crawls", 500, 500, 400, 501},
      {"later is kept", 500, 700, 9000, 700},
      {"past the 32-bit wrap is later", 0xFFFFFFF0u, 5, 9000, 5},
      {"wall clock past the wrap", 0xFFFFFFF0u, 0, (std::int64_t{1} << 32) + 3, 3},
      {"earlier is replaced", 500, 400, 9000, 9000},
  };
  for (const Case& c : kCases) {
    impl.lastTimeMs = c.lastMs;
    impl.hasLastTime = true;
    env.wallTicks = c.wallMs * 10000;
    EXPECT_EQ(impl.stampTime(c.payloadMs), c.expected) << c.name;
    EXPECT_EQ(impl.lastTimeMs, c.expected) << c.name;
  }
  // A new object accepts any first time, whatever its high bit.
  MocapPicoApi::Impl fresh(env.make());
  EXPECT_EQ(fresh.stampTime(0x90000000u), 0x90000000u);
}

TEST_F(MocapPipeline, GloveIsFreshForOneHundredMillisecondsInclusive) {
  protocol::Glove2DataPayload g{};
  g.sensors[15].status = 1110;
  EXPECT_FALSE(impl.gloveFlags(impl.gloves[0]).fresh);
  impl.setGlove(0, g);
  env.steadyNs += 100'000'000;
  const GloveFlags atLimit = impl.gloveFlags(impl.gloves[0]);
  EXPECT_TRUE(atLimit.fresh);
  EXPECT_TRUE(atLimit.hold);
  EXPECT_TRUE(atLimit.fineHold);
  env.steadyNs += 1;
  EXPECT_FALSE(impl.gloveFlags(impl.gloves[0]).fresh);
}

TEST_F(MocapPipeline, FullBodyFrameCarriesArmsHandsAndGloveBlocks) {
  TrackerScene s = TrackerScene::standing();
  selectWrists(s);
  int left, right;
  ASSERT_TRUE(impl.wristTrackerIndices(left, right));
  EXPECT_EQ(left, 1);
  EXPECT_EQ(right, 4);
  ASSERT_EQ(env.arm->calls.size(), 1u);  // only the deciding frame reached the solve
  EXPECT_TRUE(env.arm->calls[0].left.valid);

  protocol::Glove2DataPayload g{};
  g.firstButton = 1;
  g.joystickXRaw = 3300;
  g.joystickYRaw = 1650;
  impl.setGlove(1, g);
  const protocol::MocapFrame f = impl.motionFrame();
  // The body still shows the hands as they were when it was assembled; the glove block is live.
  EXPECT_EQ(f.body[1809], 0x0D);
  float x;
  std::memcpy(&x, f.body + 1810, 4);
  EXPECT_EQ(x, 1.0f);
  EXPECT_EQ(f.body[1800], 0);
  // Arms from the solve, in the chest frame of the body source (chest at the origin).
  EXPECT_TRUE(jointOf(f, 7).positionM.isApprox(fixedArm(0)[0].positionM, 1e-6));
  EXPECT_TRUE(jointOf(f, 37).positionM.isApprox(fixedArm(1)[1].positionM, 1e-6));
  // Body joints straight from the source.
  EXPECT_TRUE(jointOf(f, 5).positionM.isApprox(defaultBody()[0].positionM, 1e-6));
  // The left hand's middle near joint sits one bone from the wrist along its y.
  const Joint wrist = jointOf(f, 9);
  const Joint hand = jointOf(f, 10);
  EXPECT_NEAR((hand.positionM - wrist.positionM).norm(), 0.07557, 1e-6);
}

// The wrist filter as the glove drives it: glove data arrives just before every tracker frame,
// its forearm entry's status carrying the hold digits, and the wrists go to the arm solve filtered.
class GloveWristRun : protected ScriptedPipeline {
 public:
  // Frames at rest until the wrists are chosen and the filters run.
  explicit GloveWristRun(std::int16_t leftStatus, std::int16_t rightStatus = 1000) {
    for (int i = 0; i < 15; ++i) frame(kFrameMs, leftStatus, rightStatus);
  }
  void frame(std::uint32_t dtMs, std::int16_t leftStatus, std::int16_t rightStatus = 1000) {
    env.steadyNs += std::int64_t{dtMs} * 1'000'000;
    const std::int16_t status[2] = {leftStatus, rightStatus};
    for (int side : {0, 1}) {
      protocol::Glove2DataPayload glove{};
      glove.sensors[15] = {10000, 0, 0, 0, status[side], 0};
      impl.setGlove(side, glove);
    }
    scene.timeMs += dtMs;
    impl.setTrackerPose(scene.encode());
  }
  // Moves both wrist trackers by `stepM` along x in one frame; per side the rate at which the
  // filtered wrist followed, read off the fraction of the step it covered.
  std::array<double, 2> wristRatesAfterStep(double stepM, std::uint32_t dtMs, std::int16_t leftStatus,
                                            std::int16_t rightStatus = 1000) {
    const protocol::TrackerPayload before = scene.encode();
    const Eigen::Vector3d wristBeforeM[2] = {impl.bodyFrame.leftWrist.positionM, impl.bodyFrame.rightWrist.positionM};
    scene.trackerPositionM[kLeftTracker].x() += stepM;
    scene.trackerPositionM[kRightTracker].x() += stepM;
    frame(dtMs, leftStatus, rightStatus);
    const protocol::TrackerPayload after = scene.encode();
    const Eigen::Vector3d wristAfterM[2] = {impl.bodyFrame.leftWrist.positionM, impl.bodyFrame.rightWrist.positionM};
    std::array<double, 2> rates{};
    for (int side : {0, 1}) {
      const int entry = 24 + (side == 0 ? kLeftTracker : kRightTracker);
      const double rawStepM = double(after.entries[entry][0]) - double(before.entries[entry][0]);
      const double covered = (wristAfterM[side].x() - wristBeforeM[side].x()) / rawStepM;
      rates[side] = covered / ((1.0 - covered) * 2.0 * M_PI * dtMs / 1000.0);
    }
    return rates;
  }

  static constexpr std::uint32_t kFrameMs = 11;
  static constexpr int kLeftTracker = 1, kRightTracker = 4;  // the standing scene's wrist trackers
  TrackerScene scene = TrackerScene::standing();
};

// Without a hold the filter follows a moving wrist faster the faster it moves: 1 + 3 |v|, with v
// the velocity estimate after one frame of a step from rest.
double freeRate(double stepM, double dtS) {
  const double velocityGain = 2.0 * M_PI * dtS / (2.0 * M_PI * dtS + 1.0);
  return 1.0 + 3.0 * velocityGain * stepM / dtS;
}

// A fine hold (hold and fine-hold digits) steadies the wrist position most, a hold less, and a
// glove reporting no hold, or only the fine-hold digit, not at all. Each side's glove steadies its
// own wrist: the other glove reports no hold.
TEST(GloveWristFilter, PositionRateFollowsTheGlovesHoldStatus) {
  constexpr double kStepM = 0.05;
  const double kFree = freeRate(kStepM, 0.011);
  struct Case {
    const char* name;
    std::int16_t status;
    double rate;
  } const kCases[] = {
      {"no hold", 1000, kFree},
      {"hold", 1100, 1.0},
      {"fine hold", 1110, 0.5},
      {"fine-hold digit alone", 1010, kFree},
  };
  for (const Case& c : kCases) {
    for (int side : {0, 1}) {
      const std::int16_t left = side == 0 ? c.status : 1000, right = side == 1 ? c.status : 1000;
      GloveWristRun run(left, right);
      const std::array<double, 2> rates = run.wristRatesAfterStep(kStepM, GloveWristRun::kFrameMs, left, right);
      EXPECT_NEAR(rates[side], c.rate, 1e-4) << c.name << ", side " << side;
      EXPECT_NEAR(rates[1 - side], kFree, 1e-4) << c.name << ", other side of " << side;
    }
  }
}

// Once the glove stops reporting a hold, the filter goes on holding for 60 ms, counted in tracker
// time from the first frame without it, and lets go after that. What it holds then is a hold, not a
// fine hold, whatever the fine-hold digit says.
TEST(GloveWristFilter, HoldOutlastsTheGlovesHoldBySixtyMilliseconds) {
  constexpr double kStepM = 0.05;
  struct Case {
    const char* name;
    std::int16_t statusAfter;
    std::uint32_t jumpAfterMs;
    double rate;
  } const kCases[] = {
      {"jump 60 ms after the hold ended", 1000, 60, 1.0},
      {"jump 61 ms after the hold ended", 1000, 61, freeRate(kStepM, 0.011)},
      {"jump 60 ms after the hold ended, fine-hold digit left on", 1010, 60, 1.0},
  };
  for (const Case& c : kCases) {
    constexpr std::uint32_t kFrameMs = GloveWristRun::kFrameMs;
    GloveWristRun run(1110);
    // Frames 11 ms apart from the first one without the hold, then one shorter frame so that the
    // jump comes 11 ms after it.
    run.frame(kFrameMs, c.statusAfter);
    std::uint32_t sinceEndMs = 0;  // of the latest frame
    while (sinceEndMs + 2 * kFrameMs <= c.jumpAfterMs) {
      run.frame(kFrameMs, c.statusAfter);
      sinceEndMs += kFrameMs;
    }
    run.frame(c.jumpAfterMs - kFrameMs - sinceEndMs, c.statusAfter);
    EXPECT_NEAR(run.wristRatesAfterStep(kStepM, kFrameMs, c.statusAfter)[0], c.rate, 1e-4) << c.name;
  }
}

TEST_F(MocapPipeline, DuplicatedFrameIsDroppedWhole) {
  TrackerScene s = TrackerScene::standing();
  selectWrists(s);
  const std::size_t calls = env.arm->calls.size();
  TrackerScene dup = s;
  dup.timeMs = 5000;
  dup.trackerPositionM[2] = dup.trackerPositionM[3];
  impl.setTrackerPose(dup.encode());
  EXPECT_EQ(env.arm->calls.size(), calls);
}

// A hand of small spread, every joint turned by `turn`; side 1 mirrors side 0.
protocol::TavelinPayload spreadHand(int side, float spreadM,
                                    const Eigen::Quaterniond& turn = Eigen::Quaterniond::Identity()) {
  const float s = side == 0 ? 1.0f : -1.0f;
  const float q[4] = {float(turn.w()), float(turn.x()), float(turn.y()), float(turn.z())};
  protocol::TavelinPayload hand{};
  for (int j = 0; j < 22; ++j) {
    hand.joints[j] = {{spreadM * float(j), s * 0.5f * spreadM * float(j), 0.0f}, {q[0], q[1], q[2], q[3]}};
  }
  return hand;
}

bool allFinite(const protocol::MocapFrame& f) {
  for (int i = 0; i < 64 * 7; ++i) {
    float v;
    std::memcpy(&v, f.body + 8 + 4 * i, sizeof v);
    if (!std::isfinite(v)) return false;
  }
  return true;
}

bool sameJoints(const protocol::MocapFrame& a, const protocol::MocapFrame& b) {
  return std::memcmp(a.body + 8, b.body + 8, 64 * 28) == 0;
}

// Both arms of the scripted solve move 5 cm up.
void raiseArms(testing::ScriptedArm& arm) {
  for (pico::ArmOutput* side : {&arm.left, &arm.right}) {
    for (pico::ArmJointEntry& j : *side) j.positionM.z() += 0.05;
  }
}

// Worked out from the hand frame's own numbers: with the chest unturned and the wrist turned by
// `wrist`, the hand's joint 3 sits off the wrist joint as it sits off the root in its frame, and
// its rotation is the frame's, both turned by the wrist.
void expectJoint3HungFrom(const protocol::MocapFrame& f, int side, const Eigen::Quaterniond& wrist,
                          const protocol::TavelinPayload& hand, const char* name) {
  const protocol::TavelinJoint& j = hand.joints[3];
  const protocol::TavelinJoint& root = hand.joints[16];
  const Eigen::Vector3d offset(j.positionM[0] - root.positionM[0], j.positionM[1] - root.positionM[1],
                               j.positionM[2] - root.positionM[2]);
  const Eigen::Quaterniond q(j.orientationWxyz[0], j.orientationWxyz[1], j.orientationWxyz[2], j.orientationWxyz[3]);
  const Joint hung = jointOf(f, side == 0 ? 19 : 48);
  const Joint wristJoint = jointOf(f, side == 0 ? 9 : 38);
  EXPECT_NEAR((hung.positionM - wristJoint.positionM - wrist * offset).norm(), 0.0, 1e-6) << name;
  EXPECT_NEAR(angleBetween(hung.orientation, wrist * q), 0.0, 1e-5) << name;
}

// A hand frame with a number no float holds in a joint's position or rotation, or so far out that
// its joints leave a float's range on the wrist, fails its own side only: that side shows its last
// good frame, or the hand of a side never sent one. The arms, the torso and the other hand, sent a
// new frame too, follow. So the body is the one of the same run without the bad frame.
TEST(MocapPipelineHands, HandFrameWithANumberNoFloatHoldsFailsOnlyItsSide) {
  struct Case {
    const char* name;
    int side;
    bool goodFrameFirst;  // else the side was never sent a frame
    void (*spoil)(protocol::TavelinPayload&);
  } const kCases[] = {
      // Its turned root would turn the wrist joint the last good frame hangs from.
      {"NaN position, root turned", 0, true,
       [](protocol::TavelinPayload& h) {
         h.joints[3].positionM[1] = std::nanf("");
         h.joints[16].orientationWxyz[0] = h.joints[16].orientationWxyz[3] = std::sqrt(0.5f);
       }},
      {"infinite position before any good frame", 1, false,
       [](protocol::TavelinPayload& h) { h.joints[9].positionM[0] = INFINITY; }},
      {"joint and root far apart", 0, true,
       [](protocol::TavelinPayload& h) {
         h.joints[5].positionM[0] = 3e38f;
         h.joints[16].positionM[0] = -3e38f;
       }},
      {"NaN in a rotation", 0, true, [](protocol::TavelinPayload& h) { h.joints[3].orientationWxyz[2] = std::nanf(""); }},
      {"infinite w", 1, true, [](protocol::TavelinPayload& h) { h.joints[3].orientationWxyz[0] = INFINITY; }},
      {"rotation all NaN", 0, true,
       [](protocol::TavelinPayload& h) {
         for (float& v : h.joints[3].orientationWxyz) v = std::nanf("");
       }},
  };
  // Each side's joints turned, so a rotation that falls back to the world's axes shows.
  const Eigen::Quaterniond goodTurn(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitX()));
  const Eigen::Quaterniond otherTurn(Eigen::AngleAxisd(-M_PI / 3, Eigen::Vector3d::UnitY()));
  struct Run {
    protocol::TavelinPayload good, otherHand;
    protocol::MocapFrame before, after;
    pico::ArmOutput arms[2];
  };
  const auto play = [&](const Case& c, bool spoiled) {
    ScriptedPipeline p;
    TrackerScene s = TrackerScene::standing();
    p.selectWrists(s);
    s.timeMs += 12 * 11;
    Run r;
    r.good = p.impl.hands[c.side];  // the hand of a side never sent
    if (c.goodFrameFirst) {
      r.good = p.impl.hands[c.side] = spreadHand(c.side, 0.01f, goodTurn);
      p.impl.setTrackerPose(s.encode());
      s.timeMs += 11;
    }
    r.before = p.impl.motionFrame();

    raiseArms(*p.env.arm);
    const int other = 1 - c.side;
    r.otherHand = p.impl.hands[other] = spreadHand(other, 0.02f, otherTurn);
    if (spoiled) c.spoil(p.impl.hands[c.side]);
    p.impl.setTrackerPose(s.encode());
    r.after = p.impl.motionFrame();
    r.arms[0] = p.env.arm->left;
    r.arms[1] = p.env.arm->right;
    return r;
  };
  for (const Case& c : kCases) {
    const Run clean = play(c, false);
    const Run r = play(c, true);
    EXPECT_TRUE(sameJoints(r.after, clean.after)) << c.name;
    EXPECT_FALSE(sameJoints(r.after, r.before)) << c.name;
    expectJoint3HungFrom(r.after, c.side, Eigen::Quaterniond::Identity(), r.good, c.name);
    expectJoint3HungFrom(r.after, 1 - c.side, Eigen::Quaterniond::Identity(), r.otherHand, c.name);
    EXPECT_TRUE(jointOf(r.after, 7).positionM.isApprox(r.arms[0][0].positionM, 1e-6)) << c.name;
    EXPECT_TRUE(jointOf(r.after, 37).positionM.isApprox(r.arms[1][1].positionM, 1e-6)) << c.name;
    EXPECT_TRUE(allFinite(r.after)) << c.name;
  }
}

// A finite hand frame far enough out to leave a float's range only once its wrist turns: then
// neither it nor its side's last good frame (itself) hangs, and the side shows the hand of a
// side never sent one while the arms follow, as in the same run without that frame.
TEST(MocapPipelineHands, HandFrameThatLeavesAFloatsRangeOnATurnedWristFallsBackToTheUnsentHand) {
  const Eigen::Quaterniond wristTurn(Eigen::AngleAxisd(M_PI / 4, Eigen::Vector3d::UnitZ()));
  protocol::TavelinPayload far = spreadHand(0, 0.0f);
  far.joints[5].positionM[0] = far.joints[5].positionM[1] = 3e38f;
  struct Run {
    protocol::TavelinPayload unsent;
    protocol::MocapFrame unturned, turned;
    pico::ArmOutput left;
  };
  const auto play = [&](bool sendFar) {
    ScriptedPipeline p;
    TrackerScene s = TrackerScene::standing();
    p.selectWrists(s);
    s.timeMs += 12 * 11;
    Run r;
    r.unsent = p.impl.hands[0];
    if (sendFar) p.impl.hands[0] = far;
    p.impl.setTrackerPose(s.encode());
    s.timeMs += 11;
    r.unturned = p.impl.motionFrame();

    raiseArms(*p.env.arm);
    p.env.arm->left[2].orientation = wristTurn;
    p.impl.setTrackerPose(s.encode());
    r.turned = p.impl.motionFrame();
    r.left = p.env.arm->left;
    return r;
  };
  const Run clean = play(false);
  const Run r = play(true);
  ASSERT_TRUE(allFinite(r.unturned));
  EXPECT_EQ(jointOf(r.unturned, 21).positionM.x(), 3e38f);  // the far joint was hung

  EXPECT_TRUE(sameJoints(r.turned, clean.turned));
  expectJoint3HungFrom(r.turned, 0, wristTurn, r.unsent, "unsent hand");
  EXPECT_TRUE(jointOf(r.turned, 7).positionM.isApprox(r.left[0].positionM, 1e-6));
  EXPECT_TRUE(allFinite(r.turned));
}

// What no hand frame causes, a body not finite from the trackers (here an elbow beyond a
// float's range), keeps the last whole body.
TEST_F(MocapPipeline, BodyNotFiniteFromTheTrackersKeepsTheLastBody) {
  TrackerScene s = TrackerScene::standing();
  selectWrists(s);
  s.timeMs += 12 * 11;
  const protocol::MocapFrame before = impl.motionFrame();
  env.arm->left[1].positionM.x() = 1e39;
  impl.setTrackerPose(s.encode());
  const protocol::MocapFrame after = impl.motionFrame();
  EXPECT_EQ(std::memcmp(after.body + 8, before.body + 8, 64 * 28), 0);
}

TEST_F(MocapPipeline, HalfBodyTurnsTheDefaultBodyAboutTheWaistWithTheFeetAtTheOrigin) {
  impl.setHmdInHead(false);
  TrackerScene s = TrackerScene::standing();
  s.trackerOrientation[0] = Eigen::Quaterniond::Identity();  // level, facing +x
  selectWrists(s);
  ASSERT_TRUE(env.arm->result);
  const protocol::MocapFrame f = impl.motionFrame();
  const Eigen::Vector3d feetMid = 0.5 * (defaultBody()[10].positionM + defaultBody()[11].positionM);
  EXPECT_TRUE(jointOf(f, 5).positionM.isApprox(defaultBody()[0].positionM - feetMid, 1e-6));
  EXPECT_NEAR((0.5 * (jointOf(f, 14).positionM + jointOf(f, 43).positionM)).norm(), 0.0, 1e-6);
  EXPECT_NEAR(angleBetween(impl.bodyFrame.headset.orientation, Eigen::Quaterniond::Identity()), 0.0, 1e-9);
}

TEST_F(MocapPipeline, ModeChangesResetOncePerChange) {
  TrackerScene s = TrackerScene::standing();
  selectWrists(s);
  ASSERT_TRUE(impl.hasOutput);
  impl.setHmdInHead(true);
  EXPECT_EQ(env.arm->resets, 0);
  impl.setHmdInHead(false);
  impl.setHmdInHead(false);
  EXPECT_EQ(env.arm->resets, 1);
  EXPECT_FALSE(impl.hasOutput);
  int left, right;
  EXPECT_TRUE(impl.wristTrackerIndices(left, right));  // the choice survives
  impl.heading.captured = true;
  impl.setHmdInHead(true);
  EXPECT_TRUE(impl.heading.captured);
  impl.setHmdInHead(false);
  EXPECT_FALSE(impl.heading.captured);
  EXPECT_EQ(env.arm->resets, 3);
}

}  // namespace
}  // namespace kst::mocap

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "support/tracker_scene.h"
#include "trackmocap/mocap_pico_api.h"

namespace kst::mocap {
namespace {

using testing::TrackerScene;

Eigen::Vector3d positionOf(const protocol::MocapFrame& f, int k) {
  float v[3];
  std::memcpy(v, f.body + 8 + 28 * k, sizeof v);
  return Eigen::Vector3d(v[0], v[1], v[2]);
}

TEST(MocapPicoApi, NewObjectVersionAndIndices) {
  MocapPicoApi api;
  const std::string version = api.get_version();
  EXPECT_EQ(version, "untagged_a61c8f38_dirty");
  EXPECT_EQ(version.size(), 23u);
  EXPECT_EQ(api.get_version(), version);
  int left = 0, right = 0;
  EXPECT_FALSE(api.get_wrist_tracker_indices(left, right));
  EXPECT_EQ(left, -1);
  EXPECT_EQ(right, -1);
}

// The whole road with the real arm solve: wrists chosen, arms solved, hands hung.
TEST(MocapPicoApi, StandingBodyWithSolvedArmsAndResetBackToNew) {
  MocapPicoApi api;
  TrackerScene s = TrackerScene::standing();
  for (int i = 0; i < 20; ++i, s.timeMs += 11) api.set_tracker_pose(s.encode());
  int left, right;
  ASSERT_TRUE(api.get_wrist_tracker_indices(left, right));
  EXPECT_EQ(left, 1);
  EXPECT_EQ(right, 4);
  const protocol::MocapFrame f = api.get_motion_frame();
  for (int k = 0; k < 64; ++k) {
    const Eigen::Vector3d p = positionOf(f, k);
    ASSERT_TRUE(p.allFinite()) << k;
  }
  // Upper arm and forearm keep their lengths; the shoulder sits at its chest offset.
  const Eigen::Vector3d shoulder = positionOf(f, 7), elbow = positionOf(f, 8);
  EXPECT_NEAR((shoulder - Eigen::Vector3d(-0.025, 0.189382668, 0.115)).norm(), 0.0, 1e-5);
  EXPECT_NEAR((elbow - shoulder).norm(), 0.239969296, 1e-5);
  EXPECT_GT(positionOf(f, 23).norm(), 0.0);  // a finger joint was placed

  api.reset();
  EXPECT_FALSE(api.get_wrist_tracker_indices(left, right));
  const protocol::MocapFrame zero = api.get_motion_frame();
  for (int k = 0; k < 64; ++k) ASSERT_EQ(positionOf(zero, k), Eigen::Vector3d::Zero()) << k;
}

TEST(MocapPicoApi, HostileInputNeverEscapes) {
  MocapPicoApi api;
  TrackerScene s = TrackerScene::standing();
  protocol::TrackerPayload nan = s.encode();
  for (auto& entry : nan.entries) {
    for (float& v : entry) v = std::nanf("");
  }
  protocol::Glove2DataPayload glove{};
  glove.sensors[15] = {-32768, -32768, -32768, -32768, -32768, -32768};
  api.set_left_glove_orientation(glove);
  for (bool full : {true, false}) {
    api.set_hmd_in_head(full);
    for (int i = 0; i < 20; ++i, s.timeMs += 11) {
      api.set_tracker_pose(s.encode());
      api.set_tracker_pose(nan);
      const protocol::MocapFrame f = api.get_motion_frame();
      for (int k = 0; k < 64; ++k) ASSERT_TRUE(positionOf(f, k).allFinite()) << k << " " << i << " " << full;
    }
  }
}

// A hand of small spread, every joint unturned.
protocol::TavelinPayload restingHand(float spreadM) {
  protocol::TavelinPayload hand{};
  for (int j = 0; j < 22; ++j) hand.joints[j] = {{spreadM * float(j), 0.5f * spreadM * float(j), 0.0f}, {1, 0, 0, 0}};
  return hand;
}

// What the application does with a hand that goes quiet after a bad frame: the right wrist
// tracker moves 30 cm up over 3 s while the left hand was last sent one bad frame (or sends
// only bad ones). The bad frame fails the left hand alone: the left hand shows its last good
// frame, or the hand of a side never sent, and every other joint follows its trackers. So each
// motion frame is the one of the same run without the bad frame.
TEST(MocapPicoApi, BadHandFrameFailsOnlyItsOwnSide) {
  using Spoil = void (*)(protocol::TavelinPayload&);
  struct Case {
    const char* name;
    Spoil spoil;
    bool goodFrameFirst;  // a good left frame is sent before the bad one
    bool everyFrame;      // the bad frame is sent again with every payload
  } const kCases[] = {
      {"NaN", [](protocol::TavelinPayload& h) { h.joints[3].positionM[1] = std::nanf(""); }, true, false},
      {"infinity", [](protocol::TavelinPayload& h) { h.joints[7].positionM[2] = -INFINITY; }, true, false},
      {"far-out joints",
       [](protocol::TavelinPayload& h) {
         h.joints[5].positionM[0] = 3e38f;
         h.joints[16].positionM[0] = -3e38f;
       },
       true, false},
      {"NaN before any good frame", [](protocol::TavelinPayload& h) { h.joints[0].positionM[0] = std::nanf(""); },
       false, false},
      {"NaN in every frame", [](protocol::TavelinPayload& h) { h.joints[3].positionM[1] = std::nanf(""); }, true, true},
  };
  constexpr int kWarmUp = 20;
  constexpr int kMoving = 273;  // 3 s of 11 ms frames
  constexpr int kRightWrist = 38;
  // The published joints (7 floats each) after every moving frame.
  const auto run = [&](Spoil spoil, bool goodFrameFirst, bool everyFrame) {
    MocapPicoApi api;
    TrackerScene s = TrackerScene::standing();
    const protocol::TavelinPayload good = restingHand(0.01f);
    protocol::TavelinPayload bad = good;
    if (spoil) spoil(bad);
    api.set_right_tavelin_frame(restingHand(-0.01f));
    if (goodFrameFirst) api.set_left_tavelin_frame(good);
    for (int i = 0; i < kWarmUp; ++i, s.timeMs += 11) api.set_tracker_pose(s.encode());
    std::vector<std::array<float, 64 * 7>> published;
    const Eigen::Vector3d start = s.trackerPositionM[4];
    for (int i = 1; i <= kMoving; ++i, s.timeMs += 11) {
      if (spoil && (i == 1 || everyFrame)) api.set_left_tavelin_frame(bad);
      s.trackerPositionM[4] = s.bodyPositionM[21] = start + Eigen::Vector3d(0, 0, 0.3 * i / kMoving);
      api.set_tracker_pose(s.encode());
      const protocol::MocapFrame f = api.get_motion_frame();
      published.emplace_back();
      std::memcpy(published.back().data(), f.body + 8, 64 * 28);
    }
    return published;
  };
  const auto wristRise = [&](const std::vector<std::array<float, 64 * 7>>& frames) {
    const float* first = frames.front().data() + 7 * kRightWrist;
    const float* last = frames.back().data() + 7 * kRightWrist;
    return Eigen::Vector3d(last[0] - first[0], last[1] - first[1], last[2] - first[2]).norm();
  };
  const std::vector<std::array<float, 64 * 7>> cleanRuns[2] = {run(nullptr, false, false), run(nullptr, true, false)};
  for (const Case& c : kCases) {
    const auto& clean = cleanRuns[c.goodFrameFirst];
    const auto spoiled = run(c.spoil, c.goodFrameFirst, c.everyFrame);
    ASSERT_GT(wristRise(clean), 0.1) << c.name;
    EXPECT_NEAR(wristRise(spoiled), wristRise(clean), 1e-6) << c.name;
    int nonFinite = 0, differing = 0;
    for (int i = 0; i < kMoving; ++i) {
      for (int k = 0; k < 64 * 7; ++k) {
        nonFinite += !std::isfinite(spoiled[i][k]);
        differing += !(std::fabs(spoiled[i][k] - clean[i][k]) <= 1e-6f);
      }
    }
    EXPECT_EQ(nonFinite, 0) << c.name;
    EXPECT_EQ(differing, 0) << c.name;
  }
}

}  // namespace
}  // namespace kst::mocap

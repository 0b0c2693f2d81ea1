#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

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

}  // namespace
}  // namespace kst::mocap

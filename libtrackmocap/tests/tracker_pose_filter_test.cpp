#include <gtest/gtest.h>

#include "tracker_pose_filter.h"

namespace kst::mocap {
namespace {

Pose poseAt(const Eigen::Vector3d& p, double yawDeg = 0.0) {
  return {p, Eigen::Quaterniond(Eigen::AngleAxisd(yawDeg * M_PI / 180.0, Eigen::Vector3d::UnitZ())), true};
}

TEST(TrackerPoseFilter, RepeatedTimeStepsElevenMilliseconds) {
  TrackerPoseFilter repeated, stepped;
  Pose a = poseAt({0, 0, 0}), b = poseAt({0, 0, 0});
  repeated.apply(a, {}, 500);
  stepped.apply(b, {}, 500);
  Pose c = poseAt({0.02, 0, 0}, 5), d = poseAt({0.02, 0, 0}, 5);
  repeated.apply(c, {}, 500);
  stepped.apply(d, {}, 511);
  EXPECT_GT(c.positionM.x(), 0.0);
  EXPECT_LT(c.positionM.x(), 0.02);
  EXPECT_EQ(c.positionM, d.positionM);
  EXPECT_EQ(c.orientation.coeffs(), d.orientation.coeffs());
}

TEST(TrackerPoseFilter, GapsRestartOnTheRawPose) {
  struct Case {
    const char* name;
    std::uint32_t secondMs;
    bool raw;
  } const kCases[] = {
      {"1000 ms filters", 1000, false},
      {"1001 ms restarts", 1001, true},
      {"time going back restarts", 0xFFFFFFF0u, true},
  };
  for (const Case& c : kCases) {
    TrackerPoseFilter f;
    Pose first = poseAt({0, 0, 0});
    f.apply(first, {}, 0);
    Pose second = poseAt({0.5, 0, 0}, 30);
    second.orientation.coeffs() *= 2.0;  // the output is normalised either way
    f.apply(second, {}, c.secondMs);
    EXPECT_EQ(second.positionM.x() == 0.5, c.raw) << c.name;
    EXPECT_NEAR(second.orientation.norm(), 1.0, 1e-12) << c.name;
  }
}

TEST(TrackerPoseFilter, InvalidPosePassesAndRestarts) {
  TrackerPoseFilter f;
  Pose p = poseAt({0, 0, 0});
  f.apply(p, {}, 0);
  Pose invalid = poseAt({1, 1, 1});
  invalid.valid = false;
  invalid.orientation.coeffs() *= 3.0;
  f.apply(invalid, {}, 11);
  EXPECT_EQ(invalid.positionM, Eigen::Vector3d(1, 1, 1));
  EXPECT_NEAR(invalid.orientation.norm(), 3.0, 1e-12);
  Pose next = poseAt({2, 0, 0});
  f.apply(next, {}, 22);
  EXPECT_EQ(next.positionM, Eigen::Vector3d(2, 0, 0));
}

TEST(TrackerPoseFilter, StrictGloveHoldHoldsATurnOneFrameThenLimitsTheStep) {
  const GloveFlags strict{true, true, true};
  TrackerPoseFilter f;
  std::uint32_t t = 0;
  Eigen::Quaterniond previous;
  for (int i = 0; i < 5; ++i, t += 11) {
    Pose p = poseAt({0, 0, 0});
    f.apply(p, strict, t);
    previous = p.orientation;
  }
  const Eigen::Quaterniond turned(Eigen::AngleAxisd(10.0 * M_PI / 180.0, Eigen::Vector3d::UnitZ()));
  Pose held = poseAt({0, 0, 0}, 10);
  f.apply(held, strict, t);
  t += 11;
  EXPECT_LT(angleBetween(previous, held.orientation), 1e-9);
  previous = held.orientation;
  double travelled = 0.0;
  for (int i = 0; i < 30; ++i, t += 11) {
    Pose p = poseAt({0, 0, 0}, 10);
    f.apply(p, strict, t);
    const double step = angleBetween(previous, p.orientation);
    EXPECT_LE(step, 0.0020944 + 1e-9) << i;
    EXPECT_GT(step, 0.0) << i;
    travelled += step;
    previous = p.orientation;
  }
  EXPECT_LT(angleBetween(previous, turned), 10.0 * M_PI / 180.0);
  EXPECT_NEAR(travelled, 30 * 0.0020944, 1e-6);
}

TEST(TrackerPoseFilter, WithoutGloveATurnIsFollowedFreely) {
  TrackerPoseFilter f;
  Pose p = poseAt({0, 0, 0});
  f.apply(p, {}, 0);
  Pose q = poseAt({0, 0, 0}, 10);
  f.apply(q, {}, 11);
  EXPECT_GT(angleBetween(p.orientation, q.orientation), 0.0020944 * 4);
}

}  // namespace
}  // namespace kst::mocap

#include <gtest/gtest.h>

#include <cmath>

#include "support/tracker_scene.h"
#include "tracker_decoding.h"
#include "wrist_tracker_selector.h"

namespace kst::mocap {
namespace {

using testing::TrackerScene;

TEST(TrackerDecoding, FlipsAxesAndReadsTrackedFlags) {
  protocol::TrackerPayload p{};
  float* wrist = p.entries[20];
  const float wristValues[7] = {1, 2, 3, 0.1f, 0.2f, 0.3f, 0.9f};
  std::copy(wristValues, wristValues + 7, wrist);
  float* t1 = p.entries[25];
  const float t1Values[9] = {4, 5, 6, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f, 1.0f};
  std::copy(t1Values, t1Values + 9, t1);
  float* t2 = p.entries[26];
  t2[7] = 1.0f;
  t2[8] = 0.999f;

  DecodedTrackers d;
  decodeEntries(p, d);
  EXPECT_EQ(d.body[20].bodyJointIndex, 9);
  EXPECT_EQ(d.body[9].bodyJointIndex, 2);
  EXPECT_EQ(d.body[23].bodyJointIndex, 39);
  EXPECT_EQ(d.body[20].positionM, Eigen::Vector3d(1, -2, 3));
  EXPECT_DOUBLE_EQ(d.body[20].orientation.x(), -0.1f);
  EXPECT_DOUBLE_EQ(d.body[20].orientation.y(), 0.2f);
  EXPECT_DOUBLE_EQ(d.body[20].orientation.z(), -0.3f);
  EXPECT_DOUBLE_EQ(d.body[20].orientation.w(), 0.9f);
  EXPECT_EQ(d.trackers[1].positionM, Eigen::Vector3d(4, -5, 6));
  EXPECT_EQ(d.trackers[1].orientation.coeffs(), Eigen::Vector4d(0.5, 0.5, 0.5, 0.5));
  EXPECT_TRUE(d.trackers[1].tracked);
  EXPECT_FALSE(d.trackers[2].tracked);
  EXPECT_FALSE(d.trackers[3].tracked);
}

TEST(TrackerDecoding, DuplicateCheckRejectsRepeatedData) {
  struct Case {
    const char* name;
    void (*spoil)(testing::TrackerScene&);
    bool passes;
  } const kCases[] = {
      {"distinct", [](testing::TrackerScene&) {}, true},
      {"wrist positions equal", [](testing::TrackerScene& s) { s.bodyPositionM[21] = s.bodyPositionM[20]; }, false},
      {"wrist orientations equal",
       [](testing::TrackerScene& s) { s.bodyOrientation[21] = s.bodyOrientation[20]; }, false},
      {"two tracker positions equal, orientations differ",
       [](testing::TrackerScene& s) { s.trackerPositionM[5] = s.trackerPositionM[2]; }, false},
      {"headset and tracker orientations equal",
       [](testing::TrackerScene& s) { s.trackerOrientation[0] = s.trackerOrientation[3]; }, false},
  };
  for (const Case& c : kCases) {
    testing::TrackerScene s = testing::TrackerScene::standing();
    c.spoil(s);
    DecodedTrackers d;
    decodeEntries(s.encode(), d);
    EXPECT_EQ(passesDuplicateCheck(d), c.passes) << c.name;
  }
}

TEST(TrackerDecoding, NonFiniteNumbersAreCaught) {
  const TrackerScene s = TrackerScene::standing();
  for (int entry : {0, 9, 20, 24, 29}) {
    for (int value : {0, 2, 6}) {
      protocol::TrackerPayload p = s.encode();
      p.entries[entry][value] = value == 2 ? INFINITY : std::nanf("");
      DecodedTrackers d;
      decodeEntries(p, d);
      EXPECT_FALSE(allPosesFinite(d)) << entry << " " << value;
    }
  }
  DecodedTrackers d;
  decodeEntries(s.encode(), d);
  EXPECT_TRUE(allPosesFinite(d));
}

TEST(TrackerDecoding, WristConversionTurnsTrackerAxesOntoTheForearm) {
  DecodedTrackers d;
  d.trackers[0].orientation = Eigen::Quaterniond(2, 0, 0, 0);  // unnormalised headset
  d.trackers[1].orientation = Eigen::Quaterniond::Identity();
  d.trackers[2].orientation = Eigen::Quaterniond::Identity();
  convertOrientations(d, 1, 2);
  EXPECT_TRUE(d.trackers[0].orientation.isApprox(Eigen::Quaterniond::Identity()));
  // Identity trackers: left F((-.5,.5,-.5,.5)) ⊗ Ry(-90°); right F((.5,.5,.5,.5)) ⊗ Ry(-90°).
  const Eigen::Quaterniond ry(Eigen::AngleAxisd(-M_PI / 2, Eigen::Vector3d::UnitY()));
  const Eigen::Quaterniond left = Eigen::Quaterniond(0.5, 0.5, 0.5, 0.5) * ry;
  const Eigen::Quaterniond right = Eigen::Quaterniond(0.5, -0.5, 0.5, -0.5) * ry;
  EXPECT_TRUE(d.trackers[1].orientation.isApprox(left));
  EXPECT_TRUE(d.trackers[2].orientation.isApprox(right));
}

WristSelection feed(WristTrackerSelector& selector, const testing::TrackerScene& s) {
  DecodedTrackers d;
  decodeEntries(s.encode(), d);
  return selector.update(d);
}

TEST(WristTrackerSelector, DecidesOnTheTwelfthFramePickingTheTrackersNearestTheWrists) {
  WristTrackerSelector selector;
  const testing::TrackerScene s = testing::TrackerScene::standing();
  for (int frame = 1; frame <= 11; ++frame) EXPECT_FALSE(feed(selector, s).decided) << frame;
  const WristSelection r = feed(selector, s);
  ASSERT_TRUE(r.decided);
  EXPECT_EQ(r.left, 1);
  EXPECT_EQ(r.right, 4);
  EXPECT_FLOAT_EQ(r.confidence, 1.0f);
}

TEST(WristTrackerSelector, SwappedWristsAndUntrackedCandidates) {
  testing::TrackerScene s = testing::TrackerScene::standing();
  std::swap(s.trackerPositionM[1], s.trackerPositionM[4]);
  WristTrackerSelector selector;
  feed(selector, s);
  feed(selector, s);
  testing::TrackerScene dropped = s;
  dropped.tracked[4] = false;
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(feed(selector, dropped).decided);  // counted nothing
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(feed(selector, s).decided);
  const WristSelection r = feed(selector, s);
  ASSERT_TRUE(r.decided);
  EXPECT_EQ(r.left, 4);
  EXPECT_EQ(r.right, 1);
}

TEST(WristTrackerSelector, SharesOfExactlySeventyAndThirtyPercentDoNotDecide) {
  testing::TrackerScene leftVote = testing::TrackerScene::standing();
  testing::TrackerScene rightVote = leftVote;
  std::swap(rightVote.trackerPositionM[1], rightVote.trackerPositionM[4]);
  for (int leftVotes : {7, 3}) {
    WristTrackerSelector selector;
    feed(selector, leftVote);
    feed(selector, leftVote);
    for (int i = 0; i < 10; ++i) {
      EXPECT_FALSE(feed(selector, i < leftVotes ? leftVote : rightVote).decided) << leftVotes;
    }
    // One more vote the same way tips the share past the bound.
    const WristSelection r = feed(selector, leftVotes == 7 ? leftVote : rightVote);
    EXPECT_TRUE(r.decided) << leftVotes;
    EXPECT_EQ(r.left, leftVotes == 7 ? 1 : 4);
  }
}

}  // namespace
}  // namespace kst::mocap

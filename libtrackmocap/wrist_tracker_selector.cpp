#include "wrist_tracker_selector.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "mocap_constants.h"
#include "pose_math.h"

namespace kst::mocap {

WristSelection WristTrackerSelector::update(const DecodedTrackers& decoded) {
  switch (state_) {
    case 0:
      state_ = 1;
      break;
    case 1:
      chooseCandidates(decoded);
      state_ = 2;
      break;
    case 2:
      vote(decoded);
      break;
    default:
      break;
  }
  return result_;
}

void WristTrackerSelector::chooseCandidates(const DecodedTrackers& decoded) {
  double angle[6][6] = {};
  for (int i = 1; i <= 5; ++i) {
    for (int j = i + 1; j <= 5; ++j) {
      angle[i][j] = angleBetween(decoded.trackers[i].orientation, decoded.trackers[j].orientation);
    }
  }
  double best = std::numeric_limits<double>::infinity();
  int bi = 1, bj = 2, bk = 3;
  for (int i = 1; i <= 5; ++i) {
    for (int j = i + 1; j <= 5; ++j) {
      for (int k = j + 1; k <= 5; ++k) {
        const double score = angle[i][j] + angle[i][k] + angle[j][k];
        if (score < best) {
          best = score;
          bi = i, bj = j, bk = k;
        }
      }
    }
  }
  candidateA_ = candidateB_ = -1;
  for (int t = 1; t <= 5; ++t) {
    if (t == bi || t == bj || t == bk) continue;
    (candidateA_ < 0 ? candidateA_ : candidateB_) = t;
  }
}

void WristTrackerSelector::vote(const DecodedTrackers& decoded) {
  const TrackerSlot& a = decoded.trackers[candidateA_];
  const TrackerSlot& b = decoded.trackers[candidateB_];
  if (!a.tracked || !b.tracked) return;
  const Eigen::Vector3d& l = decoded.body[constants::kLeftWristEntry].positionM;
  const Eigen::Vector3d& r = decoded.body[constants::kRightWristEntry].positionM;
  const double dAL = (a.positionM - l).norm(), dAR = (a.positionM - r).norm();
  const double dBL = (b.positionM - l).norm(), dBR = (b.positionM - r).norm();
  if ((dAR > dAL) == (dBR > dBL) || std::abs(dAL - dAR) < constants::kSelectorMarginM ||
      std::abs(dBL - dBR) < constants::kSelectorMarginM) {
    return;
  }
  if (dAR + dBL > dBR + dAL) ++votesALeft_;
  ++frames_;
  if (frames_ < constants::kSelectorMinFrames) return;
  const double u = static_cast<double>(votesALeft_) / frames_;
  result_.confidence = static_cast<float>(std::max(u, 1.0 - u));
  if (u > constants::kSelectorLeftShare) {
    result_.left = candidateA_;
    result_.right = candidateB_;
  } else if (u < constants::kSelectorRightShare) {
    result_.left = candidateB_;
    result_.right = candidateA_;
  } else {
    return;
  }
  result_.decided = true;
  state_ = 3;
}

}  // namespace kst::mocap

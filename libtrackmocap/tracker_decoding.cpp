#include "tracker_decoding.h"

#include <cmath>

#include "mocap_constants.h"

namespace kst::mocap {

const std::array<std::int32_t, 24> kBodyJointOfEntry = {5, 11, 40, 4,  12, 41, 3,  13, 42, 2, 14, 43,
                                                        1, 6,  35, 0,  7,  36, 8,  37, 9,  38, 10, 39};

namespace {

Eigen::Quaterniond flipXZ(const Eigen::Quaterniond& q) {
  return Eigen::Quaterniond(q.w(), -q.x(), q.y(), -q.z());
}

bool samePosition(const Eigen::Vector3d& a, const Eigen::Vector3d& b) { return a == b; }
bool sameQuaternion(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b) {
  return a.coeffs() == b.coeffs();
}

}  // namespace

void decodeEntries(const protocol::TrackerPayload& payload, DecodedTrackers& out) {
  for (int i = 0; i < 30; ++i) {
    const float* e = payload.entries[i];
    const Eigen::Vector3d p(e[0], -static_cast<double>(e[1]), e[2]);
    const Eigen::Quaterniond q(e[6], e[3], e[4], e[5]);
    if (i < constants::kBodyJointCount) {
      BodyJointSlot& slot = out.body[i];
      slot.bodyJointIndex = kBodyJointOfEntry[i];
      slot.positionM = p;
      slot.orientation = flipXZ(q);
    } else {
      TrackerSlot& slot = out.trackers[i - constants::kFirstTrackerEntry];
      slot.positionM = p;
      slot.orientation = q;
      slot.tracked = e[7] == 1.0f && e[8] == 1.0f;
    }
  }
}

bool passesDuplicateCheck(const DecodedTrackers& d) {
  const BodyJointSlot& l = d.body[constants::kLeftWristEntry];
  const BodyJointSlot& r = d.body[constants::kRightWristEntry];
  if (samePosition(l.positionM, r.positionM) || sameQuaternion(l.orientation, r.orientation)) {
    return false;
  }
  for (int i = 0; i < constants::kTrackerSlotCount; ++i) {
    for (int j = i + 1; j < constants::kTrackerSlotCount; ++j) {
      if (samePosition(d.trackers[i].positionM, d.trackers[j].positionM) ||
          sameQuaternion(d.trackers[i].orientation, d.trackers[j].orientation)) {
        return false;
      }
    }
  }
  return true;
}

bool allPosesFinite(const DecodedTrackers& d) {
  for (const BodyJointSlot& b : d.body) {
    if (!b.positionM.allFinite() || !b.orientation.coeffs().allFinite()) return false;
  }
  for (const TrackerSlot& t : d.trackers) {
    if (!t.positionM.allFinite() || !t.orientation.coeffs().allFinite()) return false;
  }
  return true;
}

void convertOrientations(DecodedTrackers& d, int leftSlot, int rightSlot) {
  const double h = std::sqrt(0.5);
  const Eigen::Quaterniond leftFix(0.5, -0.5, 0.5, -0.5);  // (x, y, z, w) = (-.5, .5, -.5, .5)
  const Eigen::Quaterniond rightFix(0.5, 0.5, 0.5, 0.5);
  const Eigen::Quaterniond minus90AboutY(h, 0.0, -h, 0.0);
  Eigen::Quaterniond& head = d.trackers[0].orientation;
  head = flipXZ(head);
  const double n = head.norm();
  if (n > 0.0) head.coeffs() /= n;
  Eigen::Quaterniond& left = d.trackers[leftSlot].orientation;
  left = flipXZ(left * leftFix) * minus90AboutY;
  Eigen::Quaterniond& right = d.trackers[rightSlot].orientation;
  right = flipXZ(right * rightFix) * minus90AboutY;
}

}  // namespace kst::mocap

#pragma once

// A standing body with a headset, three trackers on the torso and one on each wrist,
// encoded into tracker payloads. Shared by the tests and the benchmarks.
#include <array>
#include <cmath>
#include <cstdint>

#include <Eigen/Geometry>

#include "body_assembly.h"
#include "tracker_decoding.h"
#include "trackmocap/protocol.h"

namespace kst::mocap::testing {

// Poses in the library's decoded axes; encode() undoes the decoding flips.
struct TrackerScene {
  std::array<Eigen::Vector3d, 24> bodyPositionM;
  std::array<Eigen::Quaterniond, 24> bodyOrientation;
  std::array<Eigen::Vector3d, 6> trackerPositionM;
  std::array<Eigen::Quaterniond, 6> trackerOrientation;  // raw, before the wrist conversion
  std::array<bool, 6> tracked;
  std::uint32_t timeMs = 1000;

  // Trackers 1 (left wrist) and 4 (right wrist) point far from the torso trackers 2, 3, 5.
  static TrackerScene standing() {
    TrackerScene s;
    const auto& body = defaultBody();
    for (int i = 0; i < 24; ++i) {
      s.bodyPositionM[i] = body[i].positionM;
      s.bodyOrientation[i] = Eigen::Quaterniond(Eigen::AngleAxisd(0.001 * i, Eigen::Vector3d::UnitZ()));
    }
    s.bodyOrientation[9] = Eigen::Quaterniond::Identity();  // chest
    const auto about = [](double deg, const Eigen::Vector3d& axis) {
      return Eigen::Quaterniond(Eigen::AngleAxisd(deg * M_PI / 180.0, axis));
    };
    s.trackerPositionM = {Eigen::Vector3d(0.0, 0.0, 0.30), body[20].positionM + Eigen::Vector3d(0, 0.01, 0),
                          Eigen::Vector3d(0.1, 0.0, -0.3), Eigen::Vector3d(0.1, 0.0, 0.0),
                          body[21].positionM + Eigen::Vector3d(0, -0.01, 0), Eigen::Vector3d(0.1, 0.1, -1.2)};
    s.trackerOrientation = {about(0.5, Eigen::Vector3d::UnitY()), about(90, Eigen::Vector3d::UnitX()),
                            about(1, Eigen::Vector3d::UnitZ()),   about(2, Eigen::Vector3d::UnitZ()),
                            about(-90, Eigen::Vector3d::UnitX()), about(3, Eigen::Vector3d::UnitZ())};
    s.tracked.fill(true);
    return s;
  }

  // Puts trackers 1 and 4 where the given chest-frame wrist poses (chest at the origin,
  // unturned) come from: undoes the wrist offset and the trackers' axis conversion.
  void placeWristTrackers(const Eigen::Vector3d& leftM, const Eigen::Quaterniond& left,
                          const Eigen::Vector3d& rightM, const Eigen::Quaterniond& right) {
    const double h = std::sqrt(0.5);
    const Eigen::Quaterniond rInv = Eigen::Quaterniond(h, 0.0, -h, 0.0).conjugate();
    const auto flip = [](const Eigen::Quaterniond& q) { return Eigen::Quaterniond(q.w(), -q.x(), q.y(), -q.z()); };
    const Eigen::Quaterniond leftFix(0.5, -0.5, 0.5, -0.5), rightFix(0.5, 0.5, 0.5, 0.5);
    trackerOrientation[1] = flip(left * rInv) * leftFix.conjugate();
    trackerOrientation[4] = flip(right * rInv) * rightFix.conjugate();
    trackerPositionM[1] = leftM - left * Eigen::Vector3d(0, 0.13, 0);
    trackerPositionM[4] = rightM - right * Eigen::Vector3d(0, -0.13, 0);
    bodyPositionM[20] = trackerPositionM[1];
    bodyPositionM[21] = trackerPositionM[4];
  }

  protocol::TrackerPayload encode() const {
    protocol::TrackerPayload p{};
    p.timeMs = timeMs;
    for (int i = 0; i < 30; ++i) {
      const bool isBody = i < 24;
      const Eigen::Vector3d& pos = isBody ? bodyPositionM[i] : trackerPositionM[i - 24];
      Eigen::Quaterniond q = isBody ? bodyOrientation[i] : trackerOrientation[i - 24];
      if (isBody) q = Eigen::Quaterniond(q.w(), -q.x(), q.y(), -q.z());
      float* e = p.entries[i];
      e[0] = float(pos.x());
      e[1] = float(-pos.y());
      e[2] = float(pos.z());
      e[3] = float(q.x());
      e[4] = float(q.y());
      e[5] = float(q.z());
      e[6] = float(q.w());
      const bool on = isBody || tracked[i - 24];
      e[7] = on ? 1.0f : 0.0f;
      e[8] = on ? 1.0f : 0.0f;
    }
    return p;
  }
};

}  // namespace kst::mocap::testing

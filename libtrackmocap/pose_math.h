#pragma once

// Small quaternion helpers shared by the filters, the selector and body assembly.
// Eigen stores quaternions x, y, z, w, the order of the tracker side.
#include <Eigen/Geometry>

namespace kst::mocap {

struct Pose {
  Eigen::Vector3d positionM = Eigen::Vector3d::Zero();
  Eigen::Quaterniond orientation = Eigen::Quaterniond(0, 0, 0, 0);
  bool valid = false;
};

// Angle of the relative rotation of b against a, 2·atan2(|v|, |w|); scale-free.
double angleBetween(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b);

// Linear weights near coincidence, sine weights otherwise; the second weight is
// negated when the dot product is negative. Not normalised.
Eigen::Quaterniond slerpRaw(const Eigen::Quaterniond& q0, const Eigen::Quaterniond& q1, double u);

// Unit quaternion; a zero or non-finite one becomes identity.
Eigen::Quaterniond safeNormalized(const Eigen::Quaterniond& q);

// Turns `from` toward `to` by at most maxStepRad; reports whether `to` was reached.
Eigen::Quaterniond turnToward(const Eigen::Quaterniond& from, const Eigen::Quaterniond& to,
                              double maxStepRad, bool& reached);

}  // namespace kst::mocap

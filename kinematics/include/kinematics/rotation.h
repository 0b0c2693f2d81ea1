#pragma once

// Quaternion <-> rotation matrix formulas shared by the hand IK and calibration libraries.
// Quaternions are (w, x, y, z); matrices act on column vectors. Normalisation and the
// handling of degenerate inputs differ between callers, so these take and give raw values.

#include <Eigen/Core>

#include <cmath>

namespace kin {

// Rotation of a unit quaternion; the caller normalises.
inline Eigen::Matrix3d rotationFromUnitQuatWxyz(double w, double x, double y, double z)
{
    Eigen::Matrix3d r;
    r << 1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),
        2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
        2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y);
    return r;
}

// Quaternion of a rotation matrix by the trace / largest-diagonal branches (strict
// comparisons, so ties fall to the later branches). Not normalised; the sign is as it falls.
inline Eigen::Vector4d quatWxyzFromRotationUnnormalized(const Eigen::Matrix3d& m)
{
    const double trace = m(0, 0) + m(1, 1) + m(2, 2);
    Eigen::Vector4d q;
    if (trace > 0.0) {
        const double s = 2.0 * std::sqrt(trace + 1.0);
        q << s / 4.0, (m(2, 1) - m(1, 2)) / s, (m(0, 2) - m(2, 0)) / s, (m(1, 0) - m(0, 1)) / s;
    } else if (m(0, 0) > m(1, 1) && m(0, 0) > m(2, 2)) {
        const double s = 2.0 * std::sqrt(1.0 + m(0, 0) - m(1, 1) - m(2, 2));
        q << (m(2, 1) - m(1, 2)) / s, s / 4.0, (m(0, 1) + m(1, 0)) / s, (m(0, 2) + m(2, 0)) / s;
    } else if (m(1, 1) > m(2, 2)) {
        const double s = 2.0 * std::sqrt(1.0 + m(1, 1) - m(0, 0) - m(2, 2));
        q << (m(0, 2) - m(2, 0)) / s, (m(0, 1) + m(1, 0)) / s, s / 4.0, (m(1, 2) + m(2, 1)) / s;
    } else {
        const double s = 2.0 * std::sqrt(1.0 + m(2, 2) - m(0, 0) - m(1, 1));
        q << (m(1, 0) - m(0, 1)) / s, (m(0, 2) + m(2, 0)) / s, (m(1, 2) + m(2, 1)) / s, s / 4.0;
    }
    return q;
}

// The same, divided by its norm when the norm exceeds 1e-12 (the sign still as it falls).
inline Eigen::Vector4d quatWxyzFromRotation(const Eigen::Matrix3d& m)
{
    Eigen::Vector4d q = quatWxyzFromRotationUnnormalized(m);
    const double norm = q.norm();
    if (norm > 1e-12) {
        q /= norm;
    }
    return q;
}

} // namespace kin

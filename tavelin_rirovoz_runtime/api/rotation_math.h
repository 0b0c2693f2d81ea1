#pragma once

// Rotation conventions shared by the whole runtime: quaternions stored x, y, z, w,
// Hamilton products, Euler angles roll, pitch, yaw (degrees) of R = Rz(yaw) Ry(pitch) Rx(roll).

#include <Eigen/Core>

#include <algorithm>
#include <array>
#include <cmath>

namespace tavelin_magsensor::rot {

constexpr double kRadToDeg = 57.29577951308232;
constexpr double kDegToRad = 1.0 / kRadToDeg;
constexpr double kMinQuatNorm = 1e-9;

using Quat = std::array<double, 4>; // x, y, z, w
using Euler = std::array<double, 3>; // roll, pitch, yaw in degrees

constexpr Quat kIdentity{0.0, 0.0, 0.0, 1.0};

inline bool isFinite(const Quat& q)
{
    return std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2]) && std::isfinite(q[3]);
}

// Divides by the norm; a (near) zero quaternion becomes the identity. A non-finite one stays
// non-finite, so the finiteness checks of the callers still see it.
inline Quat normalized(const Quat& q)
{
    const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (norm < kMinQuatNorm) {
        return kIdentity;
    }
    return {q[0] / norm, q[1] / norm, q[2] / norm, q[3] / norm};
}

inline Quat multiply(const Quat& a, const Quat& b)
{
    return {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
            a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
            a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
            a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}

inline Quat conjugate(const Quat& q) { return {-q[0], -q[1], -q[2], q[3]}; }

inline double dot(const Quat& a, const Quat& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
}

// Angle between two unit quaternions in radians.
inline double quatAngle(const Quat& a, const Quat& b)
{
    return 2.0 * std::acos(std::min(std::abs(dot(a, b)), 1.0));
}

// Rotation matrix of q as written (q is not normalised first).
inline Eigen::Matrix3d toMatrix(const Quat& q)
{
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    Eigen::Matrix3d r;
    r << 1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w),
        2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
        2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y);
    return r;
}

// Quaternion of a rotation matrix, first applicable case; not normalised afterwards.
inline Quat fromMatrix(const Eigen::Matrix3d& r)
{
    const double trace = r(0, 0) + r(1, 1) + r(2, 2);
    if (trace > 0.0) {
        const double s = 2.0 * std::sqrt(trace + 1.0);
        return {(r(2, 1) - r(1, 2)) / s, (r(0, 2) - r(2, 0)) / s, (r(1, 0) - r(0, 1)) / s, s / 4.0};
    }
    if (r(0, 0) > r(1, 1) && r(0, 0) > r(2, 2)) {
        const double s = 2.0 * std::sqrt(1.0 + r(0, 0) - r(1, 1) - r(2, 2));
        return {s / 4.0, (r(0, 1) + r(1, 0)) / s, (r(0, 2) + r(2, 0)) / s, (r(2, 1) - r(1, 2)) / s};
    }
    if (r(1, 1) > r(2, 2)) {
        const double s = 2.0 * std::sqrt(1.0 + r(1, 1) - r(0, 0) - r(2, 2));
        return {(r(0, 1) + r(1, 0)) / s, s / 4.0, (r(1, 2) + r(2, 1)) / s, (r(0, 2) - r(2, 0)) / s};
    }
    const double s = 2.0 * std::sqrt(1.0 + r(2, 2) - r(0, 0) - r(1, 1));
    return {(r(0, 2) + r(2, 0)) / s, (r(1, 2) + r(2, 1)) / s, s / 4.0, (r(1, 0) - r(0, 1)) / s};
}

// Roll, pitch, yaw in degrees of R = Rz(yaw) Ry(pitch) Rx(roll).
inline Euler eulerDegFromMatrix(const Eigen::Matrix3d& r)
{
    const double g = std::sqrt(r(0, 0) * r(0, 0) + r(1, 0) * r(1, 0));
    const double pitch = std::atan2(-r(2, 0), g);
    if (g > 1e-6) {
        return {std::atan2(r(2, 1), r(2, 2)) * kRadToDeg, pitch * kRadToDeg,
                std::atan2(r(1, 0), r(0, 0)) * kRadToDeg};
    }
    return {std::atan2(-r(1, 2), r(1, 1)) * kRadToDeg, pitch * kRadToDeg, 0.0};
}

inline Euler eulerDeg(const Quat& q) { return eulerDegFromMatrix(toMatrix(q)); }

// Roll, pitch, yaw in degrees straight from the components of a unit quaternion; pitch is
// +-90 degrees with the sign of its sine term once that term reaches 1 in magnitude.
inline Euler eulerDegDirect(const Quat& q)
{
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    const double s = 2.0 * (w * y - x * z);
    const double pitch = std::abs(s) >= 1.0 ? std::copysign(1.5707963267948966, s) : std::asin(s);
    return {std::atan2(2.0 * (w * x + y * z), 1.0 - 2.0 * (x * x + y * y)) * kRadToDeg, pitch * kRadToDeg,
            std::atan2(2.0 * (w * z + x * y), 1.0 - 2.0 * (y * y + z * z)) * kRadToDeg};
}

// Roll, pitch, yaw in degrees of a unit quaternion, pitch from atan2 so that a zero keeps
// its sign as written (an untouched output block has yaw +180, not -180).
inline Euler eulerDegAtan2(const Quat& q)
{
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    const double a = 1 - 2 * (y * y + z * z);
    const double b = 2 * (x * y + w * z);
    const double k = std::sqrt(a * a + b * b);
    const double pitch = std::atan2(2 * (w * y - x * z), k);
    if (k > 1e-6) {
        return {std::atan2(2 * (w * x + y * z), 1 - 2 * (x * x + y * y)) * kRadToDeg, pitch * kRadToDeg,
                std::atan2(b, a) * kRadToDeg};
    }
    return {std::atan2(2 * (w * x - y * z), 1 - 2 * (x * x + z * z)) * kRadToDeg, pitch * kRadToDeg, 0.0};
}

} // namespace tavelin_magsensor::rot

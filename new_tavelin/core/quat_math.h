#pragma once

#include <array>
#include <cmath>

namespace tav {

// Quaternions (w, x, y, z), Hamilton product, for float and double alike.
template <class T>
constexpr std::array<T, 4> hamiltonProduct(const std::array<T, 4>& a, const std::array<T, 4>& b)
{
    return {a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3],
            a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
            a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1],
            a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0]};
}

template <class T>
constexpr std::array<T, 4> conjugate(const std::array<T, 4>& q)
{
    return {q[0], -q[1], -q[2], -q[3]};
}

// The vector part of q (0, v) q*, q used as it stands (a non-unit q also scales by |q|^2).
template <class T>
constexpr std::array<T, 3> rotateVector(const std::array<T, 4>& q, const std::array<T, 3>& v)
{
    const std::array<T, 4> r = hamiltonProduct(hamiltonProduct(q, {T(0), v[0], v[1], v[2]}), conjugate(q));
    return {r[1], r[2], r[3]};
}

// Roll, pitch and yaw in degrees of a (w, x, y, z) quaternion, for Rz(yaw)·Ry(pitch)·Rx(roll);
// pitch is ±90° once the asin argument reaches ±1 (a slightly long q gives no NaN).
inline std::array<double, 3> rollPitchYawDeg(double w, double x, double y, double z)
{
    constexpr double kDegPerRad = 57.29577951308232;
    const double sinPitch = 2 * (w * y - z * x);
    return {std::atan2(2 * (w * x + y * z), 1 - 2 * (x * x + y * y)) * kDegPerRad,
            std::abs(sinPitch) >= 1 ? std::copysign(90.0, sinPitch) : std::asin(sinPitch) * kDegPerRad,
            std::atan2(2 * (w * z + x * y), 1 - 2 * (y * y + z * z)) * kDegPerRad};
}

}  // namespace tav

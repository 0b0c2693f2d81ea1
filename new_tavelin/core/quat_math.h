#pragma once

#include <array>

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

}  // namespace tav

#pragma once

// Rigid transforms on any scalar (double or ceres::Jet), so the same kinematics code
// serves plain evaluation and automatic differentiation.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cmath>

namespace kin {

// Pose of a child frame in its parent: a point p of the child maps to rotation * p + translation.
template <typename T>
struct TransformT {
    using Scalar = T;
    using Matrix3 = Eigen::Matrix<T, 3, 3>;
    using Vector3 = Eigen::Matrix<T, 3, 1>;

    Matrix3 rotation = Matrix3::Identity();
    Vector3 translation = Vector3::Zero();

    TransformT() = default;
    TransformT(const Matrix3& r, const Vector3& t) : rotation(r), translation(t) {}

    static TransformT identity() { return TransformT(); }

    Vector3 act(const Vector3& p) const { return rotation * p + translation; }
};

using Transform = TransformT<double>;

// Composition a * b (b expressed in a's child frame); scalars may differ (Jet with double).
template <typename A, typename B>
TransformT<typename Eigen::ScalarBinaryOpTraits<A, B>::ReturnType> operator*(const TransformT<A>& a,
                                                                            const TransformT<B>& b)
{
    using T = typename Eigen::ScalarBinaryOpTraits<A, B>::ReturnType;
    return TransformT<T>(a.rotation * b.rotation, a.rotation * b.translation + a.translation);
}

// Rotation by `angle` (radians) about the unit axis `axis`.
template <typename T>
Eigen::Matrix<T, 3, 3> rotationAboutAxis(const Eigen::Vector3d& axis, const T& angle)
{
    using std::cos;
    using std::sin;
    const T c = cos(angle);
    const T s = sin(angle);
    const T t = T(1.0) - c;
    const double x = axis.x(), y = axis.y(), z = axis.z();
    Eigen::Matrix<T, 3, 3> r;
    r << t * (x * x) + c, t * (x * y) - s * z, t * (x * z) + s * y,
        t * (x * y) + s * z, t * (y * y) + c, t * (y * z) - s * x,
        t * (x * z) - s * y, t * (y * z) + s * x, t * (z * z) + c;
    return r;
}

// R = Rz(yaw) * Ry(pitch) * Rx(roll), fixed axes, angles in radians (the URDF rpy convention).
inline Eigen::Matrix3d rotationFromRpy(double rollRad, double pitchRad, double yawRad)
{
    const double cr = std::cos(rollRad), sr = std::sin(rollRad);
    const double cp = std::cos(pitchRad), sp = std::sin(pitchRad);
    const double cy = std::cos(yawRad), sy = std::sin(yawRad);
    Eigen::Matrix3d r;
    r << cy * cp, cy * sp * sr - sy * cr, cy * sp * cr + sy * sr,
        sy * cp, sy * sp * sr + cy * cr, sy * sp * cr - cy * sr,
        -sp, cp * sr, cp * cr;
    return r;
}

} // namespace kin

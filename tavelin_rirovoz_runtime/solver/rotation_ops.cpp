/*
 * Converts between rotation vectors and matrices through the skew matrix, the trace and the
 * antisymmetric part, and pulls near-rotations back onto proper ones; the functions share no
 * state.
 */
#include "solver/rotation_ops.h"

#include <Eigen/LU>
#include <Eigen/SVD>

#include <algorithm>
#include <cmath>

namespace tavelin_magsensor {

namespace {
constexpr double kSmallAngleRad = 1e-9;
} // namespace

Eigen::Matrix3d skew(const Eigen::Vector3d& v)
{
    Eigen::Matrix3d s;
    s << 0.0, -v.z(), v.y(),
         v.z(), 0.0, -v.x(),
         -v.y(), v.x(), 0.0;
    return s;
}

Eigen::Matrix3d projectToRotation(const Eigen::Matrix3d& m)
{
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3d u = svd.matrixU();
    const Eigen::Matrix3d& v = svd.matrixV();
    if ((u * v.transpose()).determinant() < 0.0) {
        // Eigen sorts singular values in decreasing order, so flipping the third column disturbs
        // the result least.
        u.col(2) = -u.col(2);
    }
    return u * v.transpose();
}

Eigen::Matrix3d rotationExp(const Eigen::Vector3d& v)
{
    const double theta = v.norm();
    if (theta < kSmallAngleRad) {
        return projectToRotation(Eigen::Matrix3d::Identity() + skew(v));
    }
    const Eigen::Matrix3d k = skew(v / theta);
    return Eigen::Matrix3d::Identity() + std::sin(theta) * k + (1.0 - std::cos(theta)) * k * k;
}

double rotationAngle(const Eigen::Matrix3d& r)
{
    // Rounding can push the cosine just past 1, where acos returns NaN.
    return std::acos(std::clamp((r.trace() - 1.0) / 2.0, -1.0, 1.0));
}

Eigen::Vector3d rotationLog(const Eigen::Matrix3d& r)
{
    const double theta = rotationAngle(r);
    // 0.5 is the limit as theta goes to 0 and avoids 0 / 0; a quarter turn about z gives pi / 4 *
    // (0, 0, 2).
    const double factor = theta < kSmallAngleRad ? 0.5 : theta / (2.0 * std::sin(theta));
    return factor * Eigen::Vector3d(r(2, 1) - r(1, 2), r(0, 2) - r(2, 0), r(1, 0) - r(0, 1));
}

} // namespace tavelin_magsensor

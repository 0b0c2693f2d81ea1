/*
 * Converts between quaternions, rotation matrices and degree-based poses through the kin library,
 * and finds finger numbers by an exact, case-sensitive name match.
 */
#include "rotation_conversions.h"

#include "kinematics/rotation.h"

#include <cmath>
#include <stdexcept>

namespace tv_ik {

Eigen::Vector4d R_to_quat_wxyz(const Eigen::Matrix3d& R)
{
    return kin::quatWxyzFromRotation(R);
}

Eigen::Matrix3d quat_wxyz_to_R(const Eigen::Vector4d& q)
{
    const double norm = q.norm();
    // The negated comparison also catches a NaN norm, which a plain norm < kMinQuatNorm would let
    // through to the division.
    if (!(norm >= kMinQuatNorm)) {
        return Eigen::Matrix3d::Identity();
    }
    const Eigen::Vector4d u = q / norm;
    return kin::rotationFromUnitQuatWxyz(u[0], u[1], u[2], u[3]);
}

int finger_index(const std::string& name)
{
    for (int i = 0; i < kFingerCount; ++i) {
        if (name == kFingerNames[i]) {
            return i;
        }
    }
    throw std::runtime_error("unknown finger " + name);
}

kin::Transform pose_from_rpy_deg(const Eigen::Vector3d& rpyDeg, const Eigen::Vector3d& translationM)
{
    return kin::Transform(
        kin::rotationFromRpy(rpyDeg[0] * kDegToRad, rpyDeg[1] * kDegToRad, rpyDeg[2] * kDegToRad), translationM);
}

} // namespace tv_ik

#include "rotation_conversions.h"

#include <cmath>
#include <stdexcept>

namespace tv_ik {

Eigen::Vector4d R_to_quat_wxyz(const Eigen::Matrix3d& R)
{
    const double trace = R(0, 0) + R(1, 1) + R(2, 2);
    Eigen::Vector4d q;
    if (trace > 0.0) {
        const double s = 2.0 * std::sqrt(trace + 1.0);
        q << s / 4.0, (R(2, 1) - R(1, 2)) / s, (R(0, 2) - R(2, 0)) / s, (R(1, 0) - R(0, 1)) / s;
    } else if (R(0, 0) > R(1, 1) && R(0, 0) > R(2, 2)) {
        const double s = 2.0 * std::sqrt(1.0 + R(0, 0) - R(1, 1) - R(2, 2));
        q << (R(2, 1) - R(1, 2)) / s, s / 4.0, (R(0, 1) + R(1, 0)) / s, (R(0, 2) + R(2, 0)) / s;
    } else if (R(1, 1) > R(2, 2)) {
        const double s = 2.0 * std::sqrt(1.0 + R(1, 1) - R(0, 0) - R(2, 2));
        q << (R(0, 2) - R(2, 0)) / s, (R(0, 1) + R(1, 0)) / s, s / 4.0, (R(1, 2) + R(2, 1)) / s;
    } else {
        const double s = 2.0 * std::sqrt(1.0 + R(2, 2) - R(0, 0) - R(1, 1));
        q << (R(1, 0) - R(0, 1)) / s, (R(0, 2) + R(2, 0)) / s, (R(1, 2) + R(2, 1)) / s, s / 4.0;
    }
    const double norm = q.norm();
    if (norm > kMinQuatNorm) {
        q /= norm;
    }
    return q;
}

Eigen::Matrix3d quat_wxyz_to_R(const Eigen::Vector4d& q)
{
    const double norm = q.norm();
    if (!(norm >= kMinQuatNorm)) {
        return Eigen::Matrix3d::Identity();
    }
    const Eigen::Vector4d u = q / norm;
    const double w = u[0], x = u[1], y = u[2], z = u[3];
    Eigen::Matrix3d R;
    R << 1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),
        2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
        2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y);
    return R;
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

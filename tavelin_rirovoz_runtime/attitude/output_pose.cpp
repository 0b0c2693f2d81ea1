#include "attitude/output_pose.h"

#include "api/calib_params.h"

namespace tavelin_magsensor {

Eigen::Vector3d toOutputPosition(const Eigen::Vector3d& positionM, const Eigen::Matrix4d& tPosRigid)
{
    return tPosRigid.topLeftCorner<3, 3>() * (1000.0 * positionM) + tPosRigid.block<3, 1>(0, 3);
}

OutputPose toOutputPose(const Eigen::Vector3d& positionM, const rot::Quat& quat,
                        const Eigen::Matrix4d& tPosRigid, const Eigen::Matrix3d& rAttRigid)
{
    OutputPose out;
    out.positionMm = toOutputPosition(positionM, tPosRigid);
    const Eigen::Matrix3d rotation = rAttRigid * rot::toMatrix(quat);
    out.eulerDeg = rot::eulerDegFromMatrix(rotation);
    out.quat = rot::fromMatrix(rotation);
    return out;
}

OutputPose toOutputPose(const Eigen::Vector3d& positionM, const rot::Quat& quat,
                        const CalibParams& params)
{
    return toOutputPose(positionM, quat, params.T_pos_rigid, params.R_att_rigid);
}

bool isFinite(const OutputPose& pose)
{
    return pose.positionMm.allFinite() && rot::isFinite(pose.quat) && std::isfinite(pose.eulerDeg[0]) &&
           std::isfinite(pose.eulerDeg[1]) && std::isfinite(pose.eulerDeg[2]);
}

} // namespace tavelin_magsensor

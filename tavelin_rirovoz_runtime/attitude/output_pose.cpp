/*
 * Converts channel poses from metres and a quaternion to the output frame and writes attitudes
 * into frame blocks. Both toOutputPose forms end in the same matrix computation, and the three
 * block writers share writeAttitude, so a block's quaternion and Euler angles describe the same
 * rotation. The writers only read the channel state; keeping lastOutput and the blend up to date
 * is up to the caller.
 */
#include "attitude/output_pose.h"

#include "api/calib_params.h"
#include "api/channel_state.h"
#include "tavelin_magsensor/frame.h"

namespace tavelin_magsensor {

Eigen::Vector3d toOutputPosition(const Eigen::Vector3d& positionM, const Eigen::Matrix4d& tPosRigid)
{
    // The translation is already in millimetres, so only the position is scaled: 0.1 m along x
    // with no rotation and a 5 mm shift gives 105.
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

namespace {

// Expects a unit quaternion and returns the yaw in degrees.
double writeAttitude(const rot::Quat& unitQuat, FrameChannel& block)
{
    const rot::Euler euler = rot::eulerDeg(unitQuat);
    for (int i = 0; i < 4; ++i) {
        block.quat[i] = unitQuat[i];
    }
    for (int i = 0; i < 3; ++i) {
        block.euler[i] = euler[i];
    }
    return euler[2];
}

} // namespace

bool setBlockAttitude(const ChannelState&, const OutputPose& pose, FrameChannel& block)
{
    if (!rot::isFinite(pose.quat)) {
        return false;
    }
    writeAttitude(rot::normalized(pose.quat), block);
    return true;
}

double setBlockAttitudeContinuous(const ChannelState& channel, const rot::Quat& quat, FrameChannel& block)
{
    rot::Quat q = rot::normalized(quat);
    const ChannelPose& last = channel.lastOutput;
    // Keeps the sign from jumping between frames, as q and -q are the same rotation. Without a
    // valid last output the sign stays as given.
    if (last.valid && rot::isFinite(last.quat) && rot::dot(last.quat, q) < 0.0) {
        q = {-q[0], -q[1], -q[2], -q[3]};
    }
    return writeAttitude(q, block);
}

double setBlockAttitudeFromSource(const ChannelState& channel, const rot::Quat& quat, FrameChannel& block)
{
    rot::Quat q = rot::normalized(quat);
    if (channel.blendActive && rot::isFinite(channel.blendOffset)) {
        // The offset is multiplied from the left, so it acts after the source rotation; swapping
        // the operands would give a different attitude.
        q = rot::normalized(rot::multiply(channel.blendOffset, q));
    }
    return writeAttitude(q, block);
}

} // namespace tavelin_magsensor

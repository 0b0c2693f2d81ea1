#pragma once

// A channel pose in the output frame: millimetres after the channel's rigid calibration,
// Euler angles in degrees and a quaternion (x, y, z, w).

#include "api/rotation_math.h"

#include <Eigen/Core>

namespace tavelin_magsensor {

struct CalibParams;
struct ChannelState;
struct FrameChannel;

struct OutputPose {
    Eigen::Vector3d positionMm = Eigen::Vector3d::Zero();
    rot::Euler eulerDeg{0.0, 0.0, 0.0}; // roll, pitch, yaw
    rot::Quat quat = rot::kIdentity;
};

// Rt (1000 p) + t with Rt, t the rotation block and translation (mm) of `tPosRigid`.
Eigen::Vector3d toOutputPosition(const Eigen::Vector3d& positionM, const Eigen::Matrix4d& tPosRigid);

// Position as above; attitude R_att_rigid * R(q) with q taken as given (not normalised).
// Non-finite input gives non-finite output: callers test before marking a pose valid.
OutputPose toOutputPose(const Eigen::Vector3d& positionM, const rot::Quat& quat,
                        const Eigen::Matrix4d& tPosRigid, const Eigen::Matrix3d& rAttRigid);
OutputPose toOutputPose(const Eigen::Vector3d& positionM, const rot::Quat& quat,
                        const CalibParams& params);

bool isFinite(const OutputPose& pose);

// The three ways an orientation reaches a frame's channel block; each writes only the
// block's quaternion and Euler angles.

// Writes the pose's quaternion, normalised; false (nothing written) when it is not finite.
bool setBlockAttitude(const ChannelState& channel, const OutputPose& pose, FrameChannel& block);

// Writes q normalised, flipped into the hemisphere of the channel's last output. Returns the yaw written.
double setBlockAttitudeContinuous(const ChannelState& channel, const rot::Quat& quat, FrameChannel& block);

// Writes q normalised, turned by the running transition blend's offset. Returns the yaw written.
double setBlockAttitudeFromSource(const ChannelState& channel, const rot::Quat& quat, FrameChannel& block);

} // namespace tavelin_magsensor

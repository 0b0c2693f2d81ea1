#pragma once

// A channel pose in the output frame: millimetres after the channel's rigid calibration,
// Euler angles in degrees and a quaternion (x, y, z, w).

#include "api/rotation_math.h"

#include <Eigen/Core>

namespace tavelin_magsensor {

struct CalibParams;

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

} // namespace tavelin_magsensor

#pragma once

// Rotation-matrix helpers of the fusion filter.

#include <Eigen/Core>

namespace tavelin_magsensor {

// [v]x, so that skew(v) * w = v x w.
Eigen::Matrix3d skew(const Eigen::Vector3d& v);

// Nearest proper rotation (SVD, U V^T; U's third column flipped when the determinant is
// negative).
Eigen::Matrix3d projectToRotation(const Eigen::Matrix3d& m);

// Rotation of the rotation vector v (Rodrigues); below 1e-9 rad the projection of I + [v]x.
Eigen::Matrix3d rotationExp(const Eigen::Vector3d& v);

// Rotation vector of a rotation; its norm is the angle in [0, pi].
Eigen::Vector3d rotationLog(const Eigen::Matrix3d& r);

// Angle (rad) of a rotation from its trace, clamped into [0, pi].
double rotationAngle(const Eigen::Matrix3d& r);

} // namespace tavelin_magsensor

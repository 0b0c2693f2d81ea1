#pragma once

// Forward kinematics, frame placements and world-aligned frame Jacobians, templated on the
// scalar of the configuration so that ceres::Jet differentiates through them.

#include "kinematics/data.h"
#include "kinematics/model.h"
#include "kinematics/transform.h"

#include <Eigen/Core>

#include <stdexcept>

namespace kin {

namespace detail {

// out = frame * R(axis, angle). Axes along x, y or z (nearly every joint of a hand) mix two
// columns instead of multiplying matrices, which matters most for Jet scalars.
template <typename T>
void rotateAboutAxis(const Eigen::Matrix<T, 3, 3>& frame, const Eigen::Vector3d& axis, const T& angle,
                     Eigen::Matrix<T, 3, 3>& out)
{
    using std::cos;
    using std::sin;
    for (int a = 0; a < 3; ++a) {
        const int b = (a + 1) % 3;
        const int c = (a + 2) % 3;
        if (axis[b] == 0.0 && axis[c] == 0.0 && (axis[a] == 1.0 || axis[a] == -1.0)) {
            const T cosA = cos(angle);
            const T sinA = axis[a] * sin(angle);
            out.col(a) = frame.col(a);
            out.col(b) = cosA * frame.col(b) + sinA * frame.col(c);
            out.col(c) = cosA * frame.col(c) - sinA * frame.col(b);
            return;
        }
    }
    out = frame * rotationAboutAxis<T>(axis, angle);
}

} // namespace detail

// Joint placements of configuration q (nq angles, radians) into data.oMi.
template <typename T, typename Derived>
void forwardKinematics(const Model& model, DataTpl<T>& data, const Eigen::MatrixBase<Derived>& q)
{
    if (q.size() != model.nq) {
        throw std::invalid_argument("kinematics: configuration size mismatch");
    }
    for (JointIndex j = 1; j < model.njoints(); ++j) {
        const TransformT<T>& parent = data.oMi[model.parents[j]];
        const Transform& placement = model.jointPlacements[j];
        TransformT<T>& out = data.oMi[j];
        out.translation = parent.rotation * placement.translation + parent.translation;
        if (placement.rotation.isIdentity(0.0)) {
            detail::rotateAboutAxis<T>(parent.rotation, model.jointAxes[j], T(q[j - 1]), out.rotation);
        } else {
            const Eigen::Matrix<T, 3, 3> placed = parent.rotation * placement.rotation;
            detail::rotateAboutAxis<T>(placed, model.jointAxes[j], T(q[j - 1]), out.rotation);
        }
    }
}

// Placement of one frame in the root frame, from the joint placements already in data.
template <typename T>
const TransformT<T>& updateFramePlacement(const Model& model, DataTpl<T>& data, FrameIndex frame)
{
    const Frame& f = model.frames[frame];
    data.oMf[frame] = data.oMi[f.parentJoint] * f.placement;
    return data.oMf[frame];
}

template <typename T>
void updateFramePlacements(const Model& model, DataTpl<T>& data)
{
    for (FrameIndex f = 0; f < model.frames.size(); ++f) {
        updateFramePlacement(model, data, f);
    }
}

template <typename T, typename Derived>
void framesForwardKinematics(const Model& model, DataTpl<T>& data, const Eigen::MatrixBase<Derived>& q)
{
    forwardKinematics(model, data, q);
    updateFramePlacements(model, data);
}

// Jacobian of a frame, expressed at the frame's origin with the root frame's axes: rows 0-2
// the linear velocity, rows 3-5 the angular velocity per unit joint rate. Needs the joint
// placements of forwardKinematics; J must be 6 x nq. Also refreshes data.oMf[frame].
template <typename T, typename Derived>
void computeFrameJacobian(const Model& model, DataTpl<T>& data, FrameIndex frame, const Eigen::MatrixBase<Derived>& J)
{
    auto& jac = const_cast<Eigen::MatrixBase<Derived>&>(J);
    if (jac.rows() != 6 || jac.cols() != model.nq) {
        throw std::invalid_argument("kinematics: frame Jacobian must be 6 x nq");
    }
    const Eigen::Matrix<T, 3, 1> origin = updateFramePlacement(model, data, frame).translation;
    jac.setZero();
    for (const JointIndex k : model.supports[model.frames[frame].parentJoint]) {
        const TransformT<T>& joint = data.oMi[k];
        const Eigen::Matrix<T, 3, 1> axis = joint.rotation * model.jointAxes[k];
        jac.template block<3, 1>(0, k - 1) = axis.cross(origin - joint.translation);
        jac.template block<3, 1>(3, k - 1) = axis;
    }
}

} // namespace kin

/*
 * Builds the calibrated hand, looks up its coil and tip frames, and serves placements and
 * Jacobians from one cached kinematic state. Both public constructors parse a URDF and pass the
 * model to the private one, which checks it and sets the bounds. update writes the cache;
 * frame_jacobian, coil_positions and coil_quat_wxyz read it, so update must run first for each new
 * q.
 */
#include "hand_model.h"

#include "kinematics/algorithms.h"
#include "kinematics/urdf_builder.h"
#include "rotation_conversions.h"
#include "static_calibration.h"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace tv_ik {
namespace {

constexpr double kMinJointRangeRad = 1e-10;

// Applies the calibration before the data are created, so the workspace covers the coil frames.
kin::Model calibrated(kin::Model model, const Calibengine& calib)
{
    apply_static_calibration(model, calib);
    return model;
}

} // namespace

// The names are resolved once into indices, so later reads of data.oMf need no name search.
FrameIds find_coil_frames(const kin::Model& model)
{
    FrameIds ids{};
    for (int i = 0; i < kFingerCount; ++i) {
        const std::string name = std::string(kFingerNames[i]) + "_coil_frame";
        const auto frame = model.findUniqueFrame(name);
        if (!frame) {
            throw std::runtime_error("模型缺少运行时 frame " + name + "，请确保 apply_static_calibration() 在 createData 之前被调用");
        }
        ids[i] = *frame;
    }
    return ids;
}

FrameIds find_tip_frames(const kin::Model& model)
{
    FrameIds ids{};
    for (int i = 0; i < kFingerCount; ++i) {
        const std::string finger = kFingerNames[i];
        const auto tip = model.findUniqueFrame(finger + "_tip_link");
        if (!tip) {
            throw std::runtime_error("HandModel: missing frame " + finger + "_tip_link");
        }
        ids[i] = *tip;
        if (model.existFrame(finger + "_tip_surface_link")) {
            throw std::runtime_error("HandModel: obsolete frame " + finger +
                                     "_tip_surface_link (tip_surface removed; use tip_link only)");
        }
    }
    return ids;
}

HandModel::HandModel(const std::string& urdfPath, const Calibengine& calib)
    : HandModel(kin::buildModelFromUrdfFile(urdfPath), calib)
{
}

// Both public constructors take a string, so the FromUrdfXml tag tells document text from a path.
HandModel::HandModel(FromUrdfXml, const std::string& urdfXml, const Calibengine& calib)
    : HandModel(kin::buildModelFromUrdfString(urdfXml), calib)
{
}

// model_ is declared before data_ and so is initialised first; swapping the members would build
// the data from a model not yet constructed.
HandModel::HandModel(kin::Model model, const Calibengine& calib)
    : model_(calibrated(std::move(model), calib)), data_(model_)
{
    // FrameJacobian has its TV_IK_NQ columns fixed at compile time, so a model with another joint
    // count cannot be used.
    if (model_.nq != TV_IK_NQ) {
        throw std::runtime_error("HandModel: expected nq==TV_IK_NQ, got " + std::to_string(model_.nq));
    }
    coil_fids_ = find_coil_frames(model_);
    tip_fids_ = find_tip_frames(model_);

    lower_bounds_ = model_.lowerPositionLimit;
    upper_bounds_ = model_.upperPositionLimit;
    for (int i = 0; i < model_.nq; ++i) {
        // Limits of 0 and 0 would pin the joint, so they become -pi and pi; limits of 0 and 0.01
        // are kept.
        if (std::abs(upper_bounds_[i] - lower_bounds_[i]) < kMinJointRangeRad) {
            lower_bounds_[i] = -kPi; // a joint without a usable range turns freely
            upper_bounds_[i] = kPi;
        }
    }
    // Fills the placements for the zero pose, so the getters have data before the first outside
    // call to update.
    update(Eigen::VectorXd::Zero(model_.nq));
}

void HandModel::frame_jacobian(std::uint64_t frame, FrameJacobian& J)
{
    kin::computeFrameJacobian(model_, data_, frame, J);
}

void HandModel::update(const Eigen::Ref<const Eigen::VectorXd>& q)
{
    if (q.size() != model_.nq) {
        throw std::runtime_error("HandModel::update: q size mismatch");
    }
    kin::framesForwardKinematics(model_, data_, q);
}

Eigen::Matrix<double, kFingerCount, 3> HandModel::coil_positions() const
{
    Eigen::Matrix<double, kFingerCount, 3> positions;
    for (int i = 0; i < kFingerCount; ++i) {
        positions.row(i) = data_.oMf[coil_fids_[i]].translation.transpose();
    }
    return positions;
}

Eigen::Matrix<double, kFingerCount, 4> HandModel::coil_quat_wxyz() const
{
    Eigen::Matrix<double, kFingerCount, 4> quats;
    for (int i = 0; i < kFingerCount; ++i) {
        quats.row(i) = R_to_quat_wxyz(data_.oMf[coil_fids_[i]].rotation).transpose();
    }
    return quats;
}

} // namespace tv_ik

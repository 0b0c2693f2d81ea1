#pragma once

// The kinematic hand of one IK handle: the URDF hand adapted to the user's calibration, its
// workspace, and the frame indices and joint bounds the solver needs.

#include "calibengine.h"
#include "ikengine/tv_ik.h"
#include "kinematics/data.h"
#include "kinematics/model.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <string>

namespace tv_ik {

struct FromUrdfXml {};

using FrameIds = std::array<std::uint64_t, kFingerCount>;
using FrameJacobian = Eigen::Matrix<double, 6, TV_IK_NQ>; // rows: linear, then angular velocity

class HandModel {
public:
    HandModel(const std::string& urdfPath, const Calibengine& calib);
    HandModel(FromUrdfXml, const std::string& urdfXml, const Calibengine& calib);

    // Joint placements and every frame placement of q (radians, nq entries).
    void update(const Eigen::Ref<const Eigen::VectorXd>& q);

    // World-aligned Jacobian (6 x nq) of one frame at the joint placements of the last update.
    void frame_jacobian(std::uint64_t frame, FrameJacobian& J);

    // Coil frames of the last update, rows in finger order: positions (m) and (w, x, y, z).
    Eigen::Matrix<double, kFingerCount, 3> coil_positions() const;
    Eigen::Matrix<double, kFingerCount, 4> coil_quat_wxyz() const;

    std::uint64_t coil_fid(int finger) const { return coil_fids_.at(static_cast<std::size_t>(finger)); }
    std::uint64_t tip_fid(int finger) const { return tip_fids_.at(static_cast<std::size_t>(finger)); }

    const kin::Model& model() const { return model_; }
    const kin::Data& data() const { return data_; }
    int nq() const { return model_.nq; }
    const Eigen::VectorXd& lower_bounds() const { return lower_bounds_; }
    const Eigen::VectorXd& upper_bounds() const { return upper_bounds_; }

private:
    explicit HandModel(kin::Model model, const Calibengine& calib);

    kin::Model model_;
    kin::Data data_;
    FrameIds coil_fids_{};
    FrameIds tip_fids_{};
    Eigen::VectorXd lower_bounds_;
    Eigen::VectorXd upper_bounds_;
};

// The frames named finger + "_coil_frame" (any type), in finger order; throws when one is missing.
FrameIds find_coil_frames(const kin::Model& model);

// The frames named finger + "_tip_link"; throws when one is missing or an obsolete
// finger + "_tip_surface_link" frame is still present.
FrameIds find_tip_frames(const kin::Model& model);

} // namespace tv_ik

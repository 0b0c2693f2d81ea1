#pragma once

// Everything behind one TvIkHandle: the hand's calibration, configuration, model, solver,
// pinch machinery and the state that links one sample to the next. The exported functions in
// tv_ik.cpp check their arguments and catch every exception; the members here may throw.

#include "calibengine.h"
#include "ik_config.h"
#include "ikengine/tv_ik.h"
#include "ikengine_solver.h"
#include "hand_model.h"
#include "orientation_pinch.h"
#include "pinch_contact.h"
#include "target_preparation.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tv_ik {

using SkeletonFrames = std::array<std::uint64_t, TV_IK_SKELETON_FRAMES>;

// "palm_link", then per finger its proximal, middle, distal joint frames and its tip link.
// Empty when one is missing; throws when a name is carried by several frames.
std::optional<SkeletonFrames> resolve_skeleton_frames(const kin::Model& model);

} // namespace tv_ik

struct TvIkHandle {
    // Throws when the calibration names the other hand or any part cannot be built.
    TvIkHandle(std::uint8_t hand, tv_ik::Calibengine calibration);

    std::int32_t feed(const TvIkInput& input);
    TvIkResult result_copy() const;

    std::int32_t set_pinch_enabled(bool enabled);
    void reset_continuous_state();

    // Pose outputs.
    void skeleton_poses(float* pos, float* quat);
    void world_poses_to_root(int n, const double* pos, const double* quat, float* posOut, float* quatOut);
    void viz_targets(const TvIkInput& input, double* pos, double* quat) const;
    void viz_forearm(const TvIkInput& input, double* pos, double* quat, std::uint8_t* valid);
    void diag_fk(const double* targetPos, const double* targetQuat, double* tipPos, double* tipQuat, double* coilPos,
                 double* coilQuat, double* posErrMm, double* angErrDeg);

    const std::uint8_t hand;
    tv_ik::Calibengine calibration;
    tv_ik::IkConfig configuration;
    std::unique_ptr<tv_ik::HandModel> model;
    std::unique_ptr<tv_ik::IkengineSolver> solver;
    std::unique_ptr<tv_ik::PinchController> pinch_controller;
    std::unique_ptr<tv_ik::OrientationPinchGate> gate;
    std::unique_ptr<tv_ik::OrientationPinchAttraction> attraction;
    Eigen::VectorXd q;
    Eigen::VectorXd unattracted_q;
    std::int64_t last_sample_timestamp_ns = 0;
    tv_ik::SkeletonFrames skeleton{};
    std::int32_t last_frame_id = 0;
    bool have_last_frame = false;
    bool targets_stored = false;
    std::int32_t targets_frame_id = 0;
    tv_ik::CoilPositions target_pos = tv_ik::CoilPositions::Zero();
    tv_ik::CoilQuats target_quat = tv_ik::CoilQuats::Zero();
    bool forearm_stored = false;
    std::int32_t forearm_frame_id = 0;
    bool forearm_valid = false;
    Eigen::Vector3d forearm_pos = Eigen::Vector3d::Zero();
    Eigen::Vector4d forearm_quat = Eigen::Vector4d(1, 0, 0, 0);
    bool kinematics_current = false;
    bool pinch_diagnostics = false;
    std::int32_t diag_frame_id = 0;
    std::int32_t diag_reason = -1;
    bool clock_started = false;
    std::int64_t last_clock_ns = 0;
    TvIkResult result{};

private:
    void ensure_kinematics();
    void record_forearm(const TvIkInput& input);
    void prepare_targets(const TvIkInput& input, tv_ik::CoilPositions& pos, tv_ik::CoilQuats& quat) const;
    void write_pinch_diagnostic(const tv_ik::PinchSolveInput& pinch, std::int32_t frameId,
                                const Eigen::VectorXd& qBefore);
    std::int32_t solve_sample(const TvIkInput& input);
};

#pragma once

// Stage 3: the scale and bone ratios of the four fingers fitted to the repeated-fist take by
// block-coordinate descent (inner: keyframe IK on the current geometry; outer: one finger's
// geometry at a time, through its phase machine), with a knuckle height probe before and after.
// run_bcd_stage3_session is declared with the other stage entry points in staged_calib.h.

#include "frontend/calib_ik_config.h"
#include "frontend/staged_calib.h"
#include "stages/calib_model.h"
#include "stages/keyframe_plan.h"

#include <Eigen/Core>

#include <atomic>
#include <cstdint>
#include <string>

namespace tv_calib {

// Observations in the IK frame: positions n x 15, quaternions n x 20, the first n_anchor rows
// static (open hand, then fist). Throws std::runtime_error ("cancelled" when the flag is set at
// a round start); the start parameters and observations are not changed.
BcdStage3Result run_bcd_stage3(const std::string& urdf_path, const StagedCalibParams& start,
                               const Eigen::MatrixXd& positions, const Eigen::MatrixXd& orientations,
                               const CalibIkConfig& config, int n_anchor, const std::int64_t* timestamps,
                               int n_timestamps, std::atomic<bool>* cancel);

struct Stage3Plan {
    BcdKeyframePlan plan;
    Eigen::MatrixXd Q0; // n x nq start angles: neutral, the fist table in row 1 with two anchors
};
Stage3Plan plan_stage3_keyframes(const StagedCalibParams& params, const Eigen::MatrixXd& positions,
                                 const CalibIkConfig& config, int n_anchor, const std::int64_t* timestamps,
                                 int n_timestamps, const Model& model);

// True while index .. little all have scale 1 (within 1e-9).
bool four_finger_scales_unit(const StagedCalibParams& params);

} // namespace tv_calib

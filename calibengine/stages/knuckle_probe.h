#pragma once

// Whether moving the four knuckles together along the palm's z axis explains the coil
// positions better: a few shared steps of at most 5 mm (and a retry at a fixed index-knuckle
// height when the best step hits that bound), each scored by re-solving the fingers' joints on
// their scoring frames. The best table is applied when it beats the unshifted one by
// [outer] rmse_improve_min_m.

#include "frontend/calib_ik_config.h"
#include "frontend/staged_calib.h"
#include "stages/batch_keyframe_solve.h"
#include "stages/calib_model.h"
#include "stages/keyframe_plan.h"

#include <Eigen/Core>

#include <cstdint>
#include <string>
#include <vector>

namespace tv_calib {

// True when a step or the retry table was applied, or when P's palm table already differed
// from `source`. Changes P's palm table, the model's geometry and Q (rows in keyframe order).
// False without inputs or palm table. A finger's weights or solver missing: std::out_of_range.
bool probe_knuckle_height(const std::string& urdf_path, StagedCalibParams* P, Eigen::MatrixXd* Q,
                          const std::vector<std::int64_t>& keyframes, const BcdKeyframePlan& plan,
                          const Eigen::MatrixXd& positions, const Eigen::MatrixXd& orientations,
                          const CalibIkConfig& config, Model* model, Data* data, const CalibIkLayout* layout,
                          FrameIkCache* cache, int n_anchor, const double source[5][3]);

} // namespace tv_calib

#pragma once

// Poses the calibration model for a list of observation frames with the per-frame IK, one
// joint vector per frame, either all chosen fingers in one problem or each finger in its own.
// The per-frame solvers live in a cache the caller owns, so successive batches (one per
// candidate geometry in the outer searches) reuse them. Observations: positions N x 15 (coil c
// in columns 3c..3c+2), quaternions w, x, y, z N x 20 (coil c in 4c..4c+3).

#include "frontend/calib_ik_config.h"
#include "frontend/staged_calib.h"
#include "stages/calib_model.h"
#include "stages/coil_prediction.h"
#include "stages/reusable_frame_ik.h"

#include <Eigen/Core>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace tv_calib {

using FrameIkCache = std::unordered_map<std::string, std::unique_ptr<ReusableFrameIk>>;
using FrameRowLoc = std::unordered_map<std::int64_t, std::int32_t>;

// Key of the cache entry of a joint-mode batch; per-finger entries are keyed by finger name.
constexpr const char* kJointSolverKey = "__joint__";

// Model, data, layout and cache are required (std::runtime_error before anything is solved).
// Unlisted index..little joints start from q_init's row when it covers the frame; the thumb's
// are zeroed when it is not listed. Row k of the result solves frames[k].
Eigen::MatrixXd batch_solve_keyframes(const std::string& hand, const StagedCalibParams& params,
                                      const Eigen::MatrixXd& positions, const Eigen::MatrixXd& orientations,
                                      const std::vector<std::int64_t>& frames, const CalibIkConfig& config,
                                      int max_iters, const Eigen::MatrixXd* q_init, bool per_finger,
                                      const std::vector<std::string>& fingers, bool use_q_ref, int smooth_from,
                                      const Model* model, Data* data, const CalibIkLayout* layout,
                                      FrameIkCache* cache, bool chain);

// Test seam: called before each frame's solves with its position, start and smoothing reference.
using KeyframeSolveObserver =
    std::function<void(std::size_t k, const Eigen::VectorXd& start, const Eigen::VectorXd* reference)>;
Eigen::MatrixXd batch_solve_keyframes_observed(const Eigen::MatrixXd& positions, const Eigen::MatrixXd& orientations,
                                               const std::vector<std::int64_t>& frames, const CalibIkConfig& config,
                                               int max_iters, const Eigen::MatrixXd* q_init, bool per_finger,
                                               const std::vector<std::string>& fingers, bool use_q_ref,
                                               int smooth_from, const Model* model, Data* data,
                                               const CalibIkLayout* layout, FrameIkCache* cache, bool chain,
                                               const KeyframeSolveObserver& observer);

// More iterations for the first frames of a run.
int warmup_iters_for_index(int index, const CalibIkConfig& config, int base);

// Frame -> position in the list; a frame listed twice maps to its last position.
FrameRowLoc make_frame_row_loc(const std::vector<std::int64_t>& frames);
void fill_q_rows_for_frames(const FrameRowLoc& loc, const Eigen::MatrixXd& Q, const std::vector<std::int64_t>& frames,
                            Eigen::MatrixXd* out);
Eigen::MatrixXd q_rows_for_frames(const std::vector<std::int64_t>& inner_frames, const Eigen::MatrixXd& Q,
                                  const std::vector<std::int64_t>& wanted);

// The 5 x 3 positions and 5 x 4 quaternions of observation row t.
void frame_targets(const Eigen::MatrixXd& positions, const Eigen::MatrixXd& orientations, Eigen::Index t,
                   CoilPositions* pos, CoilQuats* quats_wxyz);

} // namespace tv_calib

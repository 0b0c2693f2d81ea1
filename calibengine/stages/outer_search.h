#pragma once

// The outer level of the finger-length searches: one finger's scale s and bone ratios
// (r_pp, r_mp) searched on a grid, each candidate scored by re-solving the finger's joints on
// its scoring frames and taking its weighted coil position RMSE (metres), and the per-finger
// phase machine "sf" -> "ratio" (-> "sf_revisit" -> "ratio") -> "done".

#include "frontend/calib_ik_config.h"
#include "frontend/staged_calib.h"
#include "stages/calib_model.h"
#include "stages/reusable_frame_ik.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace tv_calib {

struct FingerSM {
    std::string phase = "sf";
    double s_sf_end = 1.0;
    double s_ratio_center = 1.0;
    bool revisited = false;
    std::int32_t phase_rounds = 0;
    double last_rmse = -1.0;
    double best_rmse = std::numeric_limits<double>::infinity();
    double best_s = 1.0;
    double best_r_pp = 1.0;
    double best_r_mp = 1.0;
    std::array<double, 3> best_coil_xyz{0.0, 0.0, 0.0};
};

struct BilevelOuterResult {
    StagedCalibParams params; // the winner written into the finger's row
    Eigen::MatrixXd q_keyframes; // the caller's keyframe angles, the finger's joints re-solved on its frames
    double rmse_m = 0.0; // the winner's score on all the finger's frames
};

// Searches finger's geometry in phase "sf" or "ratio" and leaves the winner's geometry in the
// model. Every scoring frame must be among the keyframes (Q's rows); solver: the finger's own,
// without temporal smoothing. Throws std::runtime_error.
BilevelOuterResult outer_bilevel_one_finger(const std::string& urdf_path, const StagedCalibParams& P,
                                            const std::string& finger, const std::string& phase,
                                            const Eigen::MatrixXd& Q, const std::vector<std::int64_t>& keyframes,
                                            const std::vector<std::int64_t>& frames, const Eigen::VectorXd& weights,
                                            const Eigen::MatrixXd& positions, const Eigen::MatrixXd& orientations,
                                            const CalibIkConfig& config, Model* model, Data* data,
                                            const CalibIkLayout* layout, ReusableFrameIk* solver, double s_center);
// Test seam: the same search, *scored receiving each searched candidate (s, r_pp, r_mp) as scored.
BilevelOuterResult outer_bilevel_one_finger_traced(
    const std::string& urdf_path, const StagedCalibParams& P, const std::string& finger, const std::string& phase,
    const Eigen::MatrixXd& Q, const std::vector<std::int64_t>& keyframes, const std::vector<std::int64_t>& frames,
    const Eigen::VectorXd& weights, const Eigen::MatrixXd& positions, const Eigen::MatrixXd& orientations,
    const CalibIkConfig& config, Model* model, Data* data, const CalibIkLayout* layout,
    ReusableFrameIk* solver, double s_center, std::vector<std::array<double, 3>>* scored);

// The phase after the transition; rel is the relative change of s that sends "ratio" back to
// "sf_revisit" (once).
std::string advance_finger_phase(FingerSM* machine, double s, double rel);
// "sf" for "sf" and "sf_revisit", else the phase itself.
std::string outer_phase_name(const std::string& phase);
// Rounds a phase may run; throws "unknown outer phase <phase>" outside "sf", "sf_revisit", "ratio".
int outer_phase_round_budget(const CalibIkConfig& config, const std::string& phase);
// Strict improvement only; NaN never counts.
void note_finger_best(FingerSM* machine, const StagedCalibParams& P, int finger, double score);
void restore_finger_best(StagedCalibParams* P, int finger, const FingerSM& machine);
// Starts tracking a new phase from P's current values; phase, reference scales and revisit stay.
void reset_phase_track(FingerSM* machine, const StagedCalibParams& P, int finger);
// ((r_pp low, high), (r_mp low, high)) of finger row 0..4; the row is not checked.
std::array<std::pair<double, double>, 2> anatomy_ratio_bounds(int finger);

// The heavy frames (weight above 1) and at most `cap` light ones spread evenly over the rest.
void pick_scoring_frames(const std::vector<std::int64_t>& frames, const Eigen::VectorXd& weights, int cap,
                         std::vector<std::int64_t>* out_frames, Eigen::VectorXd* out_weights);
// a, a + step, ... up to b, b always included; bounds in either order, step at least 1e-6.
std::vector<double> value_grid(double a, double b, double step);

} // namespace tv_calib

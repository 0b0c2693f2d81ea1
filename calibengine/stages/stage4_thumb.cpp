// Stage 4: the thumb's scale s and proximal-to-distal ratio r fitted to the thumb-motion take
// with the one-finger outer search, keyframes binned along the model's x axis. Declared with
// the other stage entry points in staged_calib.h.

#include "frontend/staged_calib.h"
#include "stages/batch_keyframe_solve.h"
#include "stages/calib_cpu_budget.h"
#include "stages/coil_prediction.h"
#include "stages/keyframe_plan.h"
#include "stages/observation_transforms.h"
#include "stages/outer_search.h"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

namespace tv_calib {
namespace {

// The ratio search starts here on every run, whereas the scale starts from the value in the state.
constexpr double kStartRatio = 1.4;
constexpr int kThumb = 0;
constexpr int kThumbAxisX = 0;

// Builds a full parameter set from base for one pair (s, r). Starting from base each time means
// that trials do not pile up, and the thumb's second ratio and its vector stay zero throughout the
// stage.
StagedCalibParams thumbTrial(const StagedCalibParams& base, double s, double r)
{
    StagedCalibParams P = copy_params(base);
    P.finger_scale[kThumb] = s;
    P.finger_ratio.row(kThumb) << r, 0.0;
    P.finger_vectors.row(kThumb).setZero();
    return P;
}

} // namespace

// Alternates scale and ratio searches on the thumb and writes the resulting bone lengths to the
// state. Errors and cancellation come back as false plus text, with the state unchanged because
// the first write to it follows the last round.
bool run_stage4_thumb(const Eigen::MatrixXd& positions, const Eigen::MatrixXd& orientations,
                      const std::int64_t* timestamps, int n, StagedCalibState* state, const std::string& urdf_path,
                      const CalibIkConfig& config, Stage4ThumbResult* result, std::string* error,
                      std::atomic<bool>* cancel)
{
    try {
        if (state == nullptr) {
            throw std::runtime_error("null state");
        }
        // Row counts must equal n exactly here, while extra columns are tolerated and cut off
        // below.
        if (n <= 0 || positions.rows() != n || orientations.rows() != n || positions.cols() < 15 ||
            orientations.cols() < 20) {
            throw std::runtime_error("thumb session size mismatch");
        }
        // Source for putting the other fingers' rows and the base back at the end.
        const StagedCalibState kept = *state;

        // Copies, because the transforms below work in place and the caller's matrices are const.
        Eigen::MatrixXd pos = positions.leftCols(15);
        Eigen::MatrixXd quat = orientations.leftCols(20);
        // The order is fixed: base first, then mirroring for a left hand, then the coil rotation.
        // Rotations and mirroring do not commute, so swapping steps would give other observations.
        apply_base_to_observations(pos, quat, state->base_R, state->base_pos_m);
        if (state->seed.hand == "left") {
            apply_chirality_left(pos, quat);
        }
        apply_coil_rot_to_observations(quat, state->coil_offset_rpy_deg);

        const auto& s4 = config.stage4;
        // The anchor count is 0 since this take has no static rows in front, so plan frame numbers
        // are take frame numbers.
        const BcdKeyframePlan plan =
            select_bcd_keyframe_plan(pos, config, 0, {"thumb"}, kThumbAxisX, false, s4.duration_s, s4.n_bins,
                                     s4.frames_per_bin, config.outer.static_anchor_weight, timestamps, n);
        const auto framesIt = plan.finger_frames.find("thumb");
        const auto weightsIt = plan.finger_weights.find("thumb");
        if (framesIt == plan.finger_frames.end() || weightsIt == plan.finger_weights.end()) {
            throw std::runtime_error("stage4: missing thumb outer keyframe plan");
        }
        const std::vector<std::int64_t>& outerFrames = framesIt->second;
        const Eigen::VectorXd w = Eigen::Map<const Eigen::VectorXd>(
            weightsIt->second.data(), static_cast<Eigen::Index>(weightsIt->second.size()));
        // Two frame sets are in play: pool has a row in Q for each of its frames, while
        // outerFrames are the ones scored, with weights w.
        const std::vector<std::int64_t>& pool = plan.frames;

        double s = state->finger_scale_of(kThumb);
        double r = kStartRatio;
        const StagedCalibParams base = state->to_stage3_params();
        const auto& s3 = config.stage3;
        const int roundCap = std::max(static_cast<int>(s3.max_outer_rounds),
                                      2 * (static_cast<int>(s3.sf_max_rounds) + static_cast<int>(s3.ratio_max_rounds)));
        FingerSM M;
        M.s_sf_end = s;
        M.s_ratio_center = s;
        // Seeding the best pair with the start values means that a phase ending without any gain
        // falls back to where it began.
        M.best_s = s;
        M.best_r_pp = r;

        Model model;
        CalibIkLayout layout;
        std::string buildError;
        if (!build_calib_model(urdf_path, thumbTrial(base, s, r), &model, &layout, &buildError)) {
            throw std::runtime_error(buildError);
        }
        const Model& tmpl = urdf_model_template(urdf_path);
        Data data(model);
        // The outer solver has its own Data, so its solves cannot overwrite the one used by the
        // pool solver and the scoring.
        Data outerData(model);
        const std::vector<std::string> thumbOnly{"thumb"};
        ReusableFrameIk poolSolver(model, data, layout, config, thumbOnly, true, &thumbOnly, true, false);
        ReusableFrameIk outerSolver(model, outerData, layout, config, thumbOnly, false, &thumbOnly, true, false);

        apply_params_geometry(model, layout, thumbTrial(base, s, r), tmpl, {});
        Eigen::MatrixXd Q(static_cast<Eigen::Index>(pool.size()), layout.nq);
        CoilPositions p;
        CoilQuats q;
        for (std::size_t k = 0; k < pool.size(); ++k) {
            frame_targets(pos, quat, pool[k], &p, &q);
            // The pool is solved as one chain: the first frame starts from neutral, later ones
            // from the row before, which also serves as their smoothing reference.
            const Eigen::VectorXd start =
                k == 0 ? neutral_q(model) : Eigen::VectorXd(Q.row(static_cast<Eigen::Index>(k) - 1).transpose());
            const int iters = warmup_iters_for_index(static_cast<int>(k), config, config.inner_ik.max_iters);
            Q.row(static_cast<Eigen::Index>(k)) =
                poolSolver.solve(p, q, start, k == 0 ? nullptr : &start, iters).transpose();
        }

        int rounds = 0;
        double score = 0.0;
        while (rounds < roundCap && M.phase != "done") {
            CalibCpuBudget::checkpoint(false);
            if (cancel != nullptr && cancel->load()) {
                throw std::runtime_error("cancelled");
            }
            const std::string name = outer_phase_name(M.phase);
            // Holds the pair the round starts with, so that a rejected search can be undone from
            // it.
            const StagedCalibParams P = thumbTrial(base, s, r);
            apply_params_geometry(model, layout, P, tmpl, thumbOnly);
            // Q follows pool order, so the scored frames have to be picked out unless both lists
            // are identical.
            const Eigen::MatrixXd Qouter = outerFrames == pool ? Q : q_rows_for_frames(pool, Q, outerFrames);
            ++M.phase_rounds;
            // The thumb has just a scale and a ratio to fit, so any other phase, coil included,
            // stops the stage.
            if (name != "sf" && name != "ratio") {
                throw std::runtime_error("unknown outer phase " + name);
            }
            const double score0 = weighted_finger_pos_rmse(model, data, layout, Qouter, outerFrames, pos, kThumb, w);
            BilevelOuterResult res = outer_bilevel_one_finger(urdf_path, P, "thumb", name, Q, pool, outerFrames, w, pos,
                                                              quat, config, &model, &data, &layout, &outerSolver,
                                                              M.s_ratio_center);
            score = res.rmse_m;
            // A strict gain is required, and a NaN score fails the test as well. On success s, r
            // and Q change together.
            if (score0 > score) {
                s = res.params.finger_scale[kThumb];
                r = res.params.finger_ratio(kThumb, 0);
                Q = std::move(res.q_keyframes);
                if (score < M.best_rmse) {
                    M.best_rmse = score;
                    M.best_s = s;
                    M.best_r_pp = r;
                }
                M.last_rmse = score;
            } else {
                // Puts the round's starting geometry back and reports its score, so that score
                // describes the pair that was kept.
                apply_params_geometry(model, layout, P, tmpl, thumbOnly);
                score = score0;
            }
            // A spent budget ends the phase on its best pair, and this must happen before s is
            // handed to advance_finger_phase.
            if (M.phase_rounds >= outer_phase_round_budget(config, name)) {
                s = M.best_s;
                r = M.best_r_pp;
            }
            ++rounds;
            if (advance_finger_phase(&M, s, s3.sf_revisit_rel) != "done") {
                // Fresh tracking for the next phase: -1 marks no score yet, infinity lets the
                // first gain become the best, and the current pair is the fallback.
                M.phase_rounds = 0;
                M.last_rmse = -1.0;
                M.best_rmse = std::numeric_limits<double>::infinity();
                M.best_s = s;
                M.best_r_pp = r;
            }
        }

        // The middle bone scales with s; the outer two share their seed sum times s as r : 1.
        const Eigen::RowVector3d seedThumb = state->seed.bone_lengths_mm.row(kThumb);
        // With seed lengths 45, 32 and 25 mm, s = 1.1 and r = 1.2, the outer two share 70 * 1.1 =
        // 77 mm as 42 and 35, and the middle one becomes 35.2 mm.
        const std::array<double, 3> thumb = expand_s_ratio(seedThumb.data(), s, r, 0.0, true);
        state->bone_lengths_mm.row(kThumb) << thumb[0], thumb[1], thumb[2];
        // Stage 4 may change the thumb's lengths alone, so the other rows and the base are taken
        // from the copy.
        state->bone_lengths_mm.bottomRows(4) = kept.bone_lengths_mm.bottomRows(4);
        state->coil_offset_rpy_deg.bottomRows(4) = kept.coil_offset_rpy_deg.bottomRows(4);
        state->coil_offset_pos_m.bottomRows(4) = kept.coil_offset_pos_m.bottomRows(4);
        state->base_R = kept.base_R;
        state->base_pos_m = kept.base_pos_m;
        if (result != nullptr) {
            result->thumb_s = s;
            result->thumb_ratio_pp = r;
            result->keyframe_count = static_cast<std::int32_t>(pool.size());
            result->rounds = rounds;
            result->pos_rmse_m = score;
            result->ori_rmse_rad = 0.0;
        }
        return true;
    } catch (const std::exception& e) {
        if (error != nullptr) {
            *error = e.what();
        }
        return false;
    }
}

} // namespace tv_calib

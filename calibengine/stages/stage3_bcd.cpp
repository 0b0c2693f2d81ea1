/*
 * Fits scale and bone ratios of the four fingers other than the thumb, alternating keyframe IK
 * with a search over one finger's geometry. The session entry puts optional open and fist anchors
 * ahead of the take, moves observations into the IK frame, runs the fit on copied parameters and
 * replaces the state once all has succeeded. During the fit the parameters P, the model's geometry
 * and the keyframe angles Q must agree, so a rejected search has its geometry written back. Q has
 * one row per keyframe and is copied into Q0, where later solves start. Failures and cancellation
 * travel as exceptions to the session, which returns them as text.
 */
#include "stages/stage3_bcd.h"

#include "stages/batch_keyframe_solve.h"
#include "stages/calib_cpu_budget.h"
#include "stages/coil_prediction.h"
#include "stages/knuckle_probe.h"
#include "stages/observation_transforms.h"
#include "stages/outer_search.h"
#include "stages/palm_locks.h"
#include "stages/stage2_base.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <stdexcept>
#include <unordered_map>

namespace tv_calib {
namespace {

constexpr double kUnitScaleTolerance = 1e-9;
// Lower limit on iterations for the solves that set up Q before the rounds. The closing solve
// takes the configured count as it is.
constexpr int kMinSetupIters = 2;
constexpr double kRadToDeg = 180.0 / M_PI;
// Order matters: entry i belongs to row i + 1 of the five-row tables, row 0 being the thumb, and
// to slot i of the state machines and the round log.
const std::vector<std::string> kFourFingers{"index", "middle", "ring", "little"};

// A five-row table of three values by value (knuckles in metres, bones in millimetres).
struct Table5x3 {
    // A plain array because the knuckle probe and apply_thumb_cmc are handed v directly.
    double v[kFingerCount][3];
};

Table5x3 palmOf(const FingerTriples& table)
{
    // Copying element by element keeps row r and column c in place whatever the matrix's storage
    // order is.
    Table5x3 p{};
    for (int r = 0; r < kFingerCount; ++r) {
        for (int c = 0; c < 3; ++c) {
            p.v[r][c] = table(r, c);
        }
    }
    return p;
}

// Exact comparison; NaN differs from everything.
bool fingerRowDiffers(const StagedCalibParams& a, const StagedCalibParams& b, int r)
{
    const auto differs = [](double x, double y) { return !(x == y); };
    return differs(a.finger_scale[r], b.finger_scale[r]) || differs(a.finger_ratio(r, 0), b.finger_ratio(r, 0)) ||
           differs(a.finger_ratio(r, 1), b.finger_ratio(r, 1)) ||
           differs(a.finger_vectors(r, 0), b.finger_vectors(r, 0)) ||
           differs(a.finger_vectors(r, 1), b.finger_vectors(r, 1)) ||
           differs(a.finger_vectors(r, 2), b.finger_vectors(r, 2));
}

// Unwinds the whole fit with one exception, which the session reports as the error text
// "cancelled". A null flag means the run cannot be cancelled.
void throwIfCancelled(const std::atomic<bool>* cancel)
{
    if (cancel != nullptr && cancel->load()) {
        throw std::runtime_error("cancelled");
    }
}

} // namespace

bool four_finger_scales_unit(const StagedCalibParams& params)
{
    // Starts at 1 so that the thumb's scale has no say. A scale of 1 + 5e-10 still counts as one,
    // 1.001 does not.
    for (int r = 1; r < kFingerCount; ++r) {
        if (std::abs(params.finger_scale[r] - 1.0) > kUnitScaleTolerance) {
            return false;
        }
    }
    return true;
}

// Prepares the start angles and picks the keyframes. It throws when no motion is left to fit, so
// callers may rely on at least one keyframe past the anchors.
Stage3Plan plan_stage3_keyframes(const StagedCalibParams& params, const Eigen::MatrixXd& positions,
                                 const CalibIkConfig& config, int n_anchor, const std::int64_t* timestamps,
                                 int n_timestamps, const Model& model)
{
    const auto n = static_cast<int>(positions.rows());
    // Negative counts become 0 and counts above the row total become n, which keeps the
    // subtraction and the frame test below within range.
    const int anchors = std::clamp(n_anchor, 0, n);
    Stage3Plan out;
    out.Q0 = neutral_q(model).transpose().replicate(n, 1);
    if (anchors >= 2) {
        try {
            const Eigen::VectorXd fist = load_q_fist_mean(params.seed.hand);
            // A table of another length cannot fill a row of Q0, so the neutral pose stays in that
            // case.
            if (fist.size() == out.Q0.cols()) {
                out.Q0.row(1) = fist.transpose();
            }
        } catch (const std::exception&) {
            // A hand without a fist table starts its fist anchor from the neutral pose.
        }
    }
    if (n - anchors <= 0) {
        throw std::runtime_error("Stage3 keyframes: need motion frames after static anchors (n - n_anchor <= 0)");
    }
    const auto& s3 = config.stage3;
    // The axis argument is 2 here where stage 4 passes 0 for x, so these fingers are binned along
    // the third coordinate.
    out.plan = select_bcd_keyframe_plan(positions, config, anchors, kFourFingers, 2, true, s3.duration_s, s3.n_bins,
                                        s3.frames_per_bin, s3.extreme_bin_weight, timestamps, n_timestamps);
    // The plan may hold anchor rows too, and those say nothing about motion. With two anchors,
    // frames {0, 1} are refused while {0, 1, 40} passes.
    if (std::none_of(out.plan.frames.begin(), out.plan.frames.end(),
                     [anchors](std::int64_t f) { return f >= anchors; })) {
        throw std::runtime_error(
            "Stage3 keyframes: empty motion pool after plan (need \u22651 motion keyframe when n > n_anchor)");
    }
    return out;
}

BcdStage3Result run_bcd_stage3(const std::string& urdf_path, const StagedCalibParams& start,
                               const Eigen::MatrixXd& positions, const Eigen::MatrixXd& orientations,
                               const CalibIkConfig& config, int n_anchor, const std::int64_t* timestamps,
                               int n_timestamps, std::atomic<bool>* cancel)
{
    // All changes go to this copy, which leaves the caller's start parameters as they were.
    StagedCalibParams P = start;
    const int anchors = std::clamp(n_anchor, 0, static_cast<int>(positions.rows()));
    Model model;
    CalibIkLayout layout;
    std::string error;
    if (!build_calib_model(urdf_path, P, &model, &layout, &error)) {
        throw std::runtime_error(error);
    }
    Data data(model);
    const Model& tmpl = urdf_model_template(urdf_path);

    // Cache A smooths the inner keyframe solves; cache B scores candidates and probes.
    std::deque<Data> solverData;
    FrameIkCache cacheA;
    FrameIkCache cacheB;
    for (const std::string& f : kFourFingers) {
        cacheA[f] = std::make_unique<ReusableFrameIk>(model, solverData.emplace_back(model), layout, config,
                                                      std::vector<std::string>{f}, true, nullptr, false, false);
        cacheB[f] = std::make_unique<ReusableFrameIk>(model, solverData.emplace_back(model), layout, config,
                                                      std::vector<std::string>{f}, false, nullptr, false, false);
    }

    Stage3Plan sp = plan_stage3_keyframes(P, positions, config, anchors, timestamps, n_timestamps, model);
    const BcdKeyframePlan& plan = sp.plan;
    Eigen::MatrixXd& Q0 = sp.Q0;
    const std::vector<std::int64_t>& K = plan.frames;
    // Lookup from frame number to row of Q, needed because a finger's own frames are a selection
    // from K.
    const FrameRowLoc L = make_frame_row_loc(K);
    const auto& s3 = config.stage3;
    // The cap leaves room for two full sf and ratio phases even if max_outer_rounds is smaller.
    // With 3 sf rounds, 2 ratio rounds and a configured maximum of 8, it is max(8, 2 * 5) = 10.
    const int maxRounds = std::max(static_cast<int>(s3.max_outer_rounds),
                                   2 * (static_cast<int>(s3.sf_max_rounds) + static_cast<int>(s3.ratio_max_rounds)));

    std::array<FingerSM, 4> machines;
    for (std::size_t i = 0; i < kFourFingers.size(); ++i) {
        const int r = static_cast<int>(i) + 1;
        FingerSM& M = machines[i];
        // Both reference scales begin at the finger's incoming scale, so the first phases search
        // around the present value rather than around 1.
        M.s_sf_end = P.finger_scale[r];
        M.s_ratio_center = P.finger_scale[r];
        reset_phase_track(&M, P, r);
    }
    const bool hasPalm = P.seed.has_palm_mcp;
    // Taken before any probe can change P. Both probes get this copy, so the second one still
    // refers to the knuckles the stage began with.
    const Table5x3 palm0 = palmOf(P.seed.palm_mcp_m);

    apply_params_geometry(model, layout, P, tmpl, {});
    Eigen::MatrixXd Q;
    // Row i of Q belongs to frame K[i]. With K = {0, 1, 40}, row 2 of Q lands in row 40 of Q0, and
    // frames outside K keep their start angles.
    const auto copyBack = [&] {
        for (std::size_t i = 0; i < K.size(); ++i) {
            Q0.row(K[i]) = Q.row(static_cast<Eigen::Index>(i));
        }
    };
    // Solves all keyframes on the current geometry, starting from Q0, and stores the outcome there
    // again so that the next call continues from it. P must have been applied to the model
    // beforehand.
    const auto innerSolve = [&](int iters) {
        Q = batch_solve_keyframes(P.seed.hand, P, positions, orientations, K, config, iters, &Q0, true, kFourFingers,
                                  true, anchors, &model, &data, &layout, &cacheA, true);
        copyBack();
    };
    innerSolve(std::max(kMinSetupIters, static_cast<int>(config.inner_ik.max_iters)));

    // The early knuckle probe runs just for fingers that have not been scaled yet. It works on a
    // copy of Q, so a probe that changes nothing leaves the solved angles intact.
    if (four_finger_scales_unit(P) && hasPalm) {
        throwIfCancelled(cancel);
        Eigen::MatrixXd Qprobe = Q;
        if (probe_knuckle_height(urdf_path, &P, &Qprobe, K, plan, positions, orientations, config, &model, &data,
                                 &layout, &cacheB, anchors, palm0.v)) {
            throwIfCancelled(cancel);
            // An accepted probe has altered P, so the model is rewritten and the keyframes solved
            // again. Otherwise the rounds would start from angles that fit the old knuckles.
            apply_params_geometry(model, layout, P, tmpl, {});
            innerSolve(std::max(kMinSetupIters, static_cast<int>(config.inner_ik.max_iters)));
        }
    }

    double posRmse = 0.0;
    double oriRmse = 0.0;
    std::unordered_map<std::string, double> fingerRmse;
    // Supplies the starting error of each finger, which the log goes on showing until a search
    // improves that finger.
    coil_rmse_report(model, data, layout, Q, K, positions, orientations, kFourFingers, &posRmse, &oriRmse,
                     &fingerRmse);
    double prevOri = oriRmse;

    BcdStage3Result result;
    // The loop ends when every finger is done or after maxRounds logged rounds. A cap of zero or
    // less skips it and leaves the log empty.
    for (int k = 0; maxRounds > 0;) {
        CalibCpuBudget::checkpoint(false);
        throwIfCancelled(cancel);
        if (std::all_of(machines.begin(), machines.end(), [](const FingerSM& M) { return M.phase == "done"; })) {
            break;
        }
        // The previous round may have put a finger back to its best values in P alone, so the
        // model is brought into line before anything is scored.
        apply_params_geometry(model, layout, P, tmpl, {});
        BcdRoundLog log;
        log.extra_error = prevOri < 0.0 ? 0.0 : (oriRmse - prevOri) * kRadToDeg;
        log.round_flag = log.extra_error > config.outer.ori_warn_delta_deg;
        std::vector<std::string> phases;
        // Recorded before the fingers move on, so the log names the phase a round worked in and
        // not the one it led to.
        for (std::size_t i = 0; i < kFourFingers.size(); ++i) {
            log.finger_phases[i] = machines[i].phase;
        }
        for (std::size_t i = 0; i < kFourFingers.size(); ++i) {
            FingerSM& M = machines[i];
            if (M.phase == "done") {
                continue;
            }
            // Also between two fingers' searches: under a paced CPU budget a whole round can
            // outlast the 5 s the application waits for the solver when it shuts down.
            throwIfCancelled(cancel);
            const std::string& f = kFourFingers[i];
            const int r = static_cast<int>(i) + 1;
            const std::string phaseBefore = M.phase;
            const std::string outer = outer_phase_name(M.phase);
            if (std::find(phases.begin(), phases.end(), outer) == phases.end()) {
                phases.push_back(outer);
            }
            const std::vector<std::int64_t>& F = plan.finger_frames.at(f);
            const std::vector<double>& wv = plan.finger_weights.at(f);
            const Eigen::VectorXd w = Eigen::Map<const Eigen::VectorXd>(wv.data(), static_cast<Eigen::Index>(wv.size()));
            Eigen::MatrixXd Qf;
            fill_q_rows_for_frames(L, Q, F, &Qf);
            // Baseline on the same frames and weights as the search, which makes it directly
            // comparable with res.rmse_m below.
            const double score0 = weighted_finger_pos_rmse(model, data, layout, Qf, F, positions, r, w);
            BilevelOuterResult res = outer_bilevel_one_finger(urdf_path, P, f, outer, Q, K, F, w, positions,
                                                              orientations, config, &model, &data, &layout,
                                                              cacheB.at(f).get(), M.s_ratio_center);
            // Counted whether or not the search helps, so a finger that no longer improves still
            // uses up its phase budget and moves on.
            ++M.phase_rounds;
            if (fingerRowDiffers(res.params, P, r)) {
                // Accepted on a strict gain. Parameters, angles and Q0 are replaced together,
                // since the next finger's search starts from all three.
                if (res.rmse_m < score0) {
                    log.finger_flags[i] = true;
                    P = res.params;
                    Q = std::move(res.q_keyframes);
                    copyBack();
                    fingerRmse[f] = res.rmse_m;
                    note_finger_best(&M, P, r, res.rmse_m);
                    M.last_rmse = res.rmse_m;
                } else {
                    // The search worked on the shared model and may have left a rejected geometry
                    // in it, so this finger is set back from P.
                    apply_params_geometry_fi(model, layout, P, r, tmpl, true);
                }
            } else if (M.last_rmse < 0.0) {
                M.last_rmse = score0;
            }
            // Restoring comes before advancing, because advance_finger_phase reads the scale the
            // finger ends its phase with.
            if (M.phase_rounds >= outer_phase_round_budget(config, phaseBefore)) {
                restore_finger_best(&P, r, M);
            }
            if (advance_finger_phase(&M, P.finger_scale[r], s3.sf_revisit_rel) != "done") {
                reset_phase_track(&M, P, r);
            }
        }
        // Plain mean over four fingers, where a finger without a score adds 0. Errors of 2, 3, 3
        // and 4 mm give 3 mm.
        double sum = 0.0;
        for (std::size_t i = 0; i < kFourFingers.size(); ++i) {
            const auto it = fingerRmse.find(kFourFingers[i]);
            log.finger_values[i] = it != fingerRmse.end() ? it->second : 0.0;
            sum += log.finger_values[i];
        }
        log.round = k;
        log.pos_rmse_m = sum / static_cast<double>(kFourFingers.size());
        log.ori_rmse_rad = oriRmse;
        log.finger_scale = P.finger_scale;
        log.finger_ratio = P.finger_ratio;
        log.base_pos_m = P.base_pos_m;
        // Joins the distinct phase names in order of first use, so a round with fingers in sf and
        // in ratio reads "sf+ratio".
        for (const std::string& p : phases) {
            log.phase += (log.phase.empty() ? "" : "+") + p;
        }
        log.coil_phase = std::any_of(log.finger_phases.begin(), log.finger_phases.end(),
                                     [](const std::string& p) { return p == "coil"; });
        result.rounds.push_back(std::move(log));
        ++k;
        if (k >= maxRounds) {
            break;
        }
        prevOri = oriRmse;
    }

    apply_params_geometry(model, layout, P, tmpl, {});
    if (hasPalm) {
        // Gathers the latest keyframe angles from Q0 for the probe to work on. The closing solve
        // starts from Q0 itself, not from what the probe leaves here.
        Eigen::MatrixXd Qk(static_cast<Eigen::Index>(K.size()), Q0.cols());
        for (std::size_t i = 0; i < K.size(); ++i) {
            Qk.row(static_cast<Eigen::Index>(i)) = Q0.row(K[i]);
        }
        probe_knuckle_height(urdf_path, &P, &Qk, K, plan, positions, orientations, config, &model, &data, &layout,
                             &cacheB, anchors, palm0.v);
    }
    // Needed whatever the probe returned, since it was given the shared model to work on.
    apply_params_geometry(model, layout, P, tmpl, {});
    result.keyframe_solution =
        batch_solve_keyframes(P.seed.hand, P, positions, orientations, K, config, config.inner_ik.max_iters, &Q0, true,
                              kFourFingers, true, anchors, &model, &data, &layout, &cacheA, true);
    result.params = std::move(P);
    result.keyframes = K;
    result.final_count = 0;
    result.final_flag = false;
    return result;
}

// Runs stage 3 on a whole calibration state. It returns false with a text in error on any
// std::exception, and *state is then still the old one.
bool run_bcd_stage3_session(const Eigen::MatrixXd& positions, const Eigen::MatrixXd& orientations,
                            const std::int64_t* timestamps, int n, StagedCalibState* state,
                            const std::string& urdf_path, const CalibIkConfig& config,
                            const Eigen::MatrixXd* open_positions, const Eigen::MatrixXd* open_orientations,
                            const Eigen::MatrixXd* fist_positions, const Eigen::MatrixXd* fist_orientations,
                            BcdStage3Result* out, std::string* error, std::atomic<bool>* cancel)
{
    const auto fail = [error](const std::string& text) {
        if (error != nullptr) {
            *error = text;
        }
        return false;
    };
    if (state == nullptr) {
        return fail("null state");
    }
    try {
        // Larger matrices are accepted and cut to n rows. A count of 0 passes here and is refused
        // later, when the plan finds no motion frames.
        if (n < 0 || n > positions.rows() || n > orientations.rows() || positions.cols() < 15 ||
            orientations.cols() < 20) {
            throw std::runtime_error("stage3: motion matrices smaller than the frame count");
        }
        // The anchors count as one set: if any of the four matrices is absent, the take runs
        // without anchors.
        const bool anchored = open_positions != nullptr && open_orientations != nullptr &&
                              fist_positions != nullptr && fist_orientations != nullptr;
        Eigen::MatrixXd O;
        Eigen::MatrixXd A;
        int nAnchor = 0;
        if (anchored) {
            for (const Eigen::MatrixXd* m : {open_positions, fist_positions}) {
                if (m->rows() < 1 || m->cols() < 15) {
                    throw std::runtime_error("stage3: anchor positions need one row of 15 values");
                }
            }
            for (const Eigen::MatrixXd* m : {open_orientations, fist_orientations}) {
                if (m->rows() < 1 || m->cols() < 20) {
                    throw std::runtime_error("stage3: anchor orientations need one row of 20 values");
                }
            }
            nAnchor = 2;
            // Row 0 is the open hand and row 1 the fist, matching the plan, which puts the fist
            // table in row 1 of Q0. Take frame i therefore sits in row i + 2.
            O = Eigen::MatrixXd::Zero(n + 2, 15);
            A = Eigen::MatrixXd::Zero(n + 2, 20);
            O.row(0) = open_positions->row(0).head(15);
            A.row(0) = open_orientations->row(0).head(20);
            O.row(1) = fist_positions->row(0).head(15);
            A.row(1) = fist_orientations->row(0).head(20);
            O.bottomRows(n) = positions.topLeftCorner(n, 15);
            A.bottomRows(n) = orientations.topLeftCorner(n, 20);
        } else {
            O = positions.topRows(n);
            A = orientations.topRows(n);
        }
        const std::string& hand = state->seed.hand;
        tx_to_ik_observations(O, A, state->base_R, state->base_pos_m, state->coil_offset_rpy_deg, hand);

        const StagedCalibParams P0 = state->to_stage3_params();
        BcdStage3Result res = run_bcd_stage3(urdf_path, P0, O, A, config, nAnchor, timestamps, n, cancel);

        FingerTriples bones;
        res.params.bone_lengths_mm(bones);
        // Results are gathered in a copy and moved over at the end, so an exception on the way
        // cannot leave a half-updated state.
        StagedCalibState next = *state;
        // Skips row 0, so the thumb keeps its stored lengths for stage 4 to fit.
        next.bone_lengths_mm.bottomRows(4) = bones.bottomRows(4);
        next.base_pos_m = res.params.base_pos_m;
        if (res.params.seed.has_palm_mcp) {
            next.seed.has_palm_mcp = true;
            next.seed.palm_mcp_m = res.params.seed.palm_mcp_m;
        }
        const Table5x3 stateBones = palmOf(next.bone_lengths_mm);
        apply_thumb_cmc(&next.seed, stateBones.v);
        for (int r = 1; r < kFingerCount; ++r) {
            const Eigen::RowVector3d coil = res.params.finger_vectors.row(r);
            // An all-zero vector means that the fit found no coil shift for this finger, and the
            // offset already stored is kept.
            if (!(coil[0] == 0.0 && coil[1] == 0.0 && coil[2] == 0.0)) {
                next.coil_offset_pos_m.row(r) = coil;
            }
        }
        *state = std::move(next);
        if (out != nullptr) {
            *out = std::move(res);
        }
        return true;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

} // namespace tv_calib
